#pragma once
// Tests that mount file systems (a small tmpfs, a loop-mounted card image) run
// again as a child process of the test program inside a private mount
// namespace ("unshare -m" as root, else "unshare -rm"), so no mount is ever
// seen outside it and every mount goes away with the child. Where the machine
// allows no namespace, the test is skipped.
//
//   TEST(Suite, Name) {
//       PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
//       ... the body, which may mount ...
//   }
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace testutil {

struct NamespaceRun {
    bool available = false; // false: no private mount namespace can be made here
    bool skipped = false;   // the child skipped the test
    int exitCode = -1;
    QString output;         // what the child printed
};

// True in the child that runs inside the private mount namespace.
bool inPrivateMountNamespace();
// Runs the current test in a child inside a private mount namespace.
NamespaceRun rerunInPrivateMountNamespace();
// True when the namespace is the root user's own (loop devices can be mounted).
bool namespaceIsPrivileged();

// Runs `mount` with `arguments` (child only); false with the reason in `error`.
bool mount(const QStringList& arguments, QString* error = nullptr);
bool unmount(const QString& mountPoint, QString* error = nullptr);
// Makes an ext4 image file of `megabytes` MB; false when mkfs.ext4 is missing or fails.
bool makeExt4Image(const QString& imagePath, int megabytes, QString* error = nullptr);
// Makes an exFAT image file of `megabytes` MB and mounts it at `mountPoint`
// through FUSE (child only; its loop device goes with the unmount). False
// with the reason when exFAT, FUSE or loop devices are missing here: the
// caller skips. Unmount it with unmount().
bool mountExfatImage(const QString& imagePath, int megabytes, const QString& mountPoint, QString* error = nullptr);

} // namespace testutil

#define PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE()                                                                    \
    do {                                                                                                       \
        if (!::testutil::inPrivateMountNamespace()) {                                                          \
            const ::testutil::NamespaceRun run_ = ::testutil::rerunInPrivateMountNamespace();                 \
            if (!run_.available)                                                                               \
                GTEST_SKIP() << "no private mount namespace here: " << run_.output.toStdString();              \
            ASSERT_EQ(run_.exitCode, 0) << run_.output.toStdString();                                          \
            if (run_.skipped)                                                                                  \
                GTEST_SKIP() << "skipped inside the mount namespace:\n" << run_.output.toStdString();          \
            return;                                                                                            \
        }                                                                                                      \
    } while (false)
