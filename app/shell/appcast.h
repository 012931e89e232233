#pragma once

// Reading an update feed in the appcast form: an RSS channel whose items carry
// a version (sparkle:version, on the item or on its enclosure) and a link.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <optional>

namespace quietlume {

struct AppcastRelease {
    QVersionNumber version;
    QString displayVersion;  // sparkle:shortVersionString, else the version
    QUrl link;               // the item's link, else its enclosure's address

    friend bool operator==(const AppcastRelease &, const AppcastRelease &) = default;
};

struct AppcastRead {
    std::optional<AppcastRelease> newest;  // the highest version among the items
    QString error;                         // one line when the feed could not be read
};

AppcastRead readAppcast(const QByteArray &xml);

// What a finished check tells the user.
QString updateCheckMessage(const AppcastRead &read, const QVersionNumber &running);

}  // namespace quietlume
