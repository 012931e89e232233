/*
 * Supplies a crate model with fixed sample content whose state can be switched by hand. Each
 * setter changes one half of the state and passes the other through as it stands, so playing and
 * applying can be combined in either order.
 */
#include "crate_fixture.h"

namespace quietlume {

namespace {
CrateSource fixture(bool playing)
{
    CrateSource s;
    s.isRunning = playing;
    s.currentIdentity = playing ? QStringLiteral("warm rhodes trio, brushed drums") : QString();
    s.themes = {{QStringLiteral("intro"), QStringLiteral("First Light"), {}, false},
                {QStringLiteral("night"), QStringLiteral("Night Press"), {}, false},
                {QStringLiteral("sun"), QStringLiteral("Sunroom"), {}, false}};
    // The ids are constants, so rebuilding the source keeps each entry's identity. The second
    // title contains markup that must appear literally.
    s.kept = {{QUuid::fromString(QStringLiteral("{5e1f8c1a-0000-4000-8000-000000000001}")),
               QStringLiteral("late train, soft tape"), false},
              {QUuid::fromString(QStringLiteral("{5e1f8c1a-0000-4000-8000-000000000002}")),
               QStringLiteral("<b>not bold</b>"), false}};
    return s;
}
}  // namespace

CrateGalleryModel::CrateGalleryModel(QObject *parent) : CrateModel(parent) { setSource(fixture(false), false); }

void CrateGalleryModel::setPlaying(bool playing) { setSource(fixture(playing), applying()); }

void CrateGalleryModel::setApplyingSound(bool applyingSound) { setSource(source(), applyingSound); }

}  // namespace quietlume
