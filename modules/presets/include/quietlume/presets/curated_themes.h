#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quietlume {

// A built-in sound identity: anchors run from calm to lively.
struct CuratedTheme {
    QString id;
    QString name;
    QString blurb;
    QStringList anchors;

    bool operator==(const CuratedTheme &) const = default;
};

// The three themes that ship with the app. Callers keep a theme by its id and look it
// up again in all(), whose order is the order the crate and the studio show.
namespace CuratedThemes {
CuratedTheme intro();
CuratedTheme nightPress();
CuratedTheme sunroom();
QList<CuratedTheme> all();
}  // namespace CuratedThemes

}  // namespace quietlume
