/*
 * Reads small RSS feeds with readAppcast() and turns the result into the user's message with
 * updateCheckMessage(), then checks the same outcomes through UpdateChecker. The checker works
 * asynchronously and gets local file URLs, so its test needs an event loop but no network. Both
 * success and failure arrive through its checked signal as a message and a link.
 */
#include "appcast.h"
#include "update_checker.h"

#include "test_application.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

// The newest item stands second, and 0.10 beats 0.2 only when the parts are compared as numbers;
// as text it would lose. The two versioned items also differ in form, one with a version element
// and a link, the other with both on the enclosure, and the last has no version to compare.
const QByteArray kFeed = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Quietlume</title>
    <item>
      <title>0.2</title>
      <link>https://example.org/quietlume/0.2</link>
      <sparkle:version>0.2.0</sparkle:version>
    </item>
    <item>
      <title>0.10</title>
      <enclosure url="https://example.org/quietlume-0.10.tar.xz" sparkle:version="0.10.0"
                 sparkle:shortVersionString="0.10" length="1" type="application/x-xz"/>
    </item>
    <item><title>no version</title><link>https://example.org/x</link></item>
  </channel>
</rss>)";

TEST(Appcast, NewestItemWinsByVersionNotByOrder)
{
    const AppcastRead read = readAppcast(kFeed);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    ASSERT_TRUE(read.newest);
    EXPECT_EQ(read.newest->version, QVersionNumber(0, 10, 0));
    EXPECT_EQ(read.newest->displayVersion, QStringLiteral("0.10"));
    EXPECT_EQ(read.newest->link, QUrl(QStringLiteral("https://example.org/quietlume-0.10.tar.xz")));
}

TEST(Appcast, MessagesForEveryOutcome)
{
    struct Row {
        const char *name;
        QByteArray feed;
        const char *message;
    };
    // The installed version is 0.3.0 throughout. A valid feed without items counts as up to date,
    // while a wrong root element or broken XML gives its own message.
    const Row rows[] = {
        {"newer", kFeed, "Quietlume 0.10 is available (you have 0.3.0)."},
        {"sameOrOlder",
         R"(<rss><channel><item><sparkle:version xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">0.3.0</sparkle:version></item></channel></rss>)",
         "Quietlume 0.3.0 is the newest version."},
        {"noItems", "<rss><channel/></rss>", "Quietlume 0.3.0 is the newest version."},
        {"notRss", "<html><body/></html>", "The update feed is not an RSS feed."},
        {"broken", "<rss><channel>", "The update feed could not be read: Premature end of document."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(updateCheckMessage(readAppcast(row.feed), QVersionNumber(0, 3, 0)), QString::fromUtf8(row.message));
    }
}

TEST(UpdateChecker, DisabledWithoutAFeedAndWhileChecking)
{
    test::ensureCoreApplication();

    EXPECT_FALSE(UpdateChecker(QUrl(), QVersionNumber(0, 1, 0)).canCheckForUpdates());

    QTemporaryDir dir;
    QFile feed(dir.filePath(QStringLiteral("appcast.xml")));
    ASSERT_TRUE(feed.open(QIODevice::WriteOnly));
    feed.write(kFeed);
    feed.close();

    UpdateChecker checker(QUrl::fromLocalFile(feed.fileName()), QVersionNumber(0, 1, 0));
    // Both spies exist before the check starts, so the flag's two flips, off at the start and on
    // at the end, are counted.
    QSignalSpy flag(&checker, &UpdateChecker::canCheckForUpdatesChanged);
    QSignalSpy done(&checker, &UpdateChecker::checked);
    EXPECT_TRUE(checker.canCheckForUpdates());
    checker.checkForUpdates();
    EXPECT_FALSE(checker.canCheckForUpdates());
    ASSERT_TRUE(done.wait(5000));
    EXPECT_TRUE(checker.canCheckForUpdates());
    EXPECT_EQ(flag.count(), 2);
    EXPECT_EQ(done.at(0).at(0).toString(), QStringLiteral("Quietlume 0.10 is available (you have 0.1.0)."));
    EXPECT_EQ(done.at(0).at(1).toUrl(), QUrl(QStringLiteral("https://example.org/quietlume-0.10.tar.xz")));

    UpdateChecker missing(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.xml"))), QVersionNumber(0, 1, 0));
    QSignalSpy failed(&missing, &UpdateChecker::checked);
    missing.checkForUpdates();
    ASSERT_TRUE(failed.wait(5000));
    // Just the fixed start is compared, as the reason after the colon depends on the failed read.
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(QStringLiteral("The update feed could not be reached: ")));
    EXPECT_TRUE(failed.at(0).at(1).toUrl().isEmpty());
}

}  // namespace
}  // namespace quietlume
