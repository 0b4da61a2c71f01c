#pragma once
// Tests about folders that permissions keep out (unreadable, not writable).
// The superuser passes through permissions, so when the test program runs as
// root the test runs again in a child process of the test program whose
// power to override file permissions is dropped (setpriv: no
// CAP_DAC_OVERRIDE, no CAP_DAC_READ_SEARCH). The child is still root and owns
// the files it makes, so it can put permissions back at the end.
//
//   TEST(Suite, Name) {
//       PW_RUN_WITH_FILE_PERMISSIONS_ENFORCED();
//       ... the body ...
//   }
#include <QString>

#include <gtest/gtest.h>

namespace testutil {

// True when permissions on files bind this process (not root, or root in the
// child run without the override).
bool filePermissionsEnforced();

struct PermissionsRun {
    bool available = false; // false: setpriv could not start the child
    bool skipped = false;   // the child skipped the test
    int exitCode = -1;
    QString output; // what the child printed
};

// Runs the current test in a child without the superuser's file overrides.
PermissionsRun rerunWithFilePermissionsEnforced();

} // namespace testutil

#define PW_RUN_WITH_FILE_PERMISSIONS_ENFORCED()                                                                 \
    do {                                                                                                       \
        if (!::testutil::filePermissionsEnforced()) {                                                          \
            const ::testutil::PermissionsRun run_ = ::testutil::rerunWithFilePermissionsEnforced();            \
            ASSERT_TRUE(run_.available) << run_.output.toStdString();                                          \
            ASSERT_EQ(run_.exitCode, 0) << run_.output.toStdString();                                          \
            if (run_.skipped)                                                                                  \
                GTEST_SKIP() << "skipped in the child:\n" << run_.output.toStdString();                        \
            return;                                                                                            \
        }                                                                                                      \
    } while (false)
