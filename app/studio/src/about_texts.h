#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace quietlume::about {

// The keys of the build's information record.
inline constexpr const char *kShortVersionKey = "shortVersion";
inline constexpr const char *kBuildKey = "build";

// Where the build puts the licence texts of everything the program ships.
inline constexpr const char *kLicensesResource = ":/THIRD-PARTY-LICENSES";

// "1.4 (212)": each part "0" when missing or not a string.
QString versionString(const std::optional<QVariantMap> &info);
// This build's record: the project version and the build number.
QVariantMap buildInfo();

// The whole licence file, read again on every call; the fallback line when it
// is missing or not UTF-8. An empty file gives empty text.
QString licenseText(const QString &path = QString::fromLatin1(kLicensesResource));
QString missingLicensesLine();
// The licence text in pieces of at most `maxLines` lines, which joined give the
// text back: a megabyte of text is laid out a piece at a time as it scrolls in.
QStringList chunks(const QString &text, int maxLines);

// The credit of the music model, shown in the card and atop the licences.
QString modelCredit();

}  // namespace quietlume::about
