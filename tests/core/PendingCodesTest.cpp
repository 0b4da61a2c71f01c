// Photos waiting for their card codes, per folder: recorded by name, keyed by
// the folder itself, forgotten once coded or gone.
#include "core/PendingCodes.h"

#include "CoreTestUtil.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using coretest::touch;

TEST(PendingCodes, WaitingUntilCodedOrGone)
{
    testutil::TempFolder tmp;
    const QString card = touch(tmp, QStringLiteral("B2_DSC_0003-qrcode.JPG"));
    const QString follower = touch(tmp, QStringLiteral("DSC_0004.JPG"));
    const QString gone = touch(tmp, QStringLiteral("DSC_0005.JPG"));
    const QString link = tmp.filePath(QStringLiteral("through-a-link"));
    ASSERT_TRUE(QFile::link(tmp.path(), link));

    PendingCodes::arrived(link, {link + QStringLiteral("/B2_DSC_0003-qrcode.JPG"), follower, gone});
    EXPECT_EQ(PendingCodes::waiting(tmp.path()),
              (QSet<QString>{QStringLiteral("B2_DSC_0003-qrcode.JPG"), QStringLiteral("DSC_0004.JPG"),
                             QStringLiteral("DSC_0005.JPG")}));
    EXPECT_TRUE(PendingCodes::waiting(tmp.filePath(QStringLiteral("elsewhere"))).isEmpty());

    // A photo moved away by someone else waits no longer.
    ASSERT_TRUE(QFile::remove(gone));
    EXPECT_EQ(PendingCodes::waiting(link),
              (QSet<QString>{QStringLiteral("B2_DSC_0003-qrcode.JPG"), QStringLiteral("DSC_0004.JPG")}));
    // A refresh that listed only the card leaves the follower waiting.
    PendingCodes::applied(tmp.path(), {card});
    EXPECT_EQ(PendingCodes::waiting(tmp.path()), QSet<QString>{QStringLiteral("DSC_0004.JPG")});
    PendingCodes::applied(link, {link + QStringLiteral("/DSC_0004.JPG")});
    EXPECT_TRUE(PendingCodes::waiting(tmp.path()).isEmpty());
}

} // namespace
