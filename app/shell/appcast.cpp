/*
 * Turns the bytes of an update feed into its newest release, then into one line for the user.
 * readAppcast passes through the XML once, gathers the raw text of one item at a time and lets
 * releaseOf judge it when the item closes. updateCheckMessage sets the result against the running
 * version, and an error text takes precedence over any release.
 */
#include "appcast.h"

#include <QXmlStreamReader>

namespace quietlume {

namespace {

// Compared with the namespace URI and not with a prefix, so a feed may bind a prefix other than
// "sparkle".
constexpr QLatin1StringView kSparkle("http://www.andymatuschak.org/xml-namespaces/sparkle");

struct ItemFields {
    QString version;
    QString shortVersion;
    QString link;
    QString enclosureUrl;
};

std::optional<AppcastRelease> releaseOf(const ItemFields &item)
{
    // The version decides the order and the short version is only shown: "1402" with short version
    // "1.4" compares as 1402 and reads "1.4". Text with no leading number gives a null version,
    // and the item is dropped.
    const QVersionNumber version = QVersionNumber::fromString(item.version.trimmed());
    if (version.isNull()) return std::nullopt;
    const QString display =
        item.shortVersion.trimmed().isEmpty() ? item.version.trimmed() : item.shortVersion.trimmed();
    const QUrl link(item.link.trimmed().isEmpty() ? item.enclosureUrl.trimmed() : item.link.trimmed());
    return AppcastRelease{version, display, link};
}

}  // namespace

AppcastRead readAppcast(const QByteArray &xml)
{
    AppcastRead result;
    QXmlStreamReader reader(xml);
    // Set only between an item's start and end tags, so the channel's own link is not taken for a
    // release's.
    std::optional<ItemFields> item;
    bool sawRss = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const bool sparkle = reader.namespaceUri() == kSparkle;
            if (name == QLatin1String("rss") && reader.namespaceUri().isEmpty()) {
                sawRss = true;
            } else if (name == QLatin1String("item") && !sparkle) {
                item = ItemFields{};
            } else if (item && sparkle && name == QLatin1String("version")) {
                item->version = reader.readElementText();
            } else if (item && sparkle && name == QLatin1String("shortVersionString")) {
                item->shortVersion = reader.readElementText();
            } else if (item && !sparkle && name == QLatin1String("link")) {
                item->link = reader.readElementText();
            } else if (item && name == QLatin1String("enclosure")) {
                const auto attributes = reader.attributes();
                item->enclosureUrl = attributes.value(QLatin1String("url")).toString();
                // Fills gaps only, so a version element wins over the attribute whether it comes
                // before or after the enclosure.
                if (item->version.isEmpty())
                    item->version = attributes.value(kSparkle, QLatin1String("version")).toString();
                if (item->shortVersion.isEmpty())
                    item->shortVersion = attributes.value(kSparkle, QLatin1String("shortVersionString")).toString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            const auto release = releaseOf(*item);
            // Strictly greater: of two items with the same version, the first in the feed stays.
            if (release && (!result.newest || release->version > result.newest->version)) result.newest = release;
            item.reset();
        }
    }
    // Replaces the whole result, so a feed that breaks off halfway offers none of the releases
    // read before the break.
    if (reader.hasError())
        result = {std::nullopt, QStringLiteral("The update feed could not be read: %1").arg(reader.errorString())};
    else if (!sawRss)
        result.error = QStringLiteral("The update feed is not an RSS feed.");
    return result;
}

QString updateCheckMessage(const AppcastRead &read, const QVersionNumber &running)
{
    if (!read.error.isEmpty()) return read.error;
    if (!read.newest || read.newest->version <= running)
        return QStringLiteral("Quietlume %1 is the newest version.").arg(running.toString());
    return QStringLiteral("Quietlume %1 is available (you have %2).")
        .arg(read.newest->displayVersion, running.toString());
}

}  // namespace quietlume
