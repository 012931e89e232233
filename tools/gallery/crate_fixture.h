#pragma once

// The crate as the gallery shows it: a crate model filled with a fixed set of sounds
// instead of a running app model, so every page is the same on every machine.

#include "crate_model.h"

namespace quietlume {

class CrateGalleryModel : public CrateModel {
    Q_OBJECT
    Q_PROPERTY(bool playing WRITE setPlaying READ playing)
    Q_PROPERTY(bool applyingSound WRITE setApplyingSound READ applyingSound)

public:
    explicit CrateGalleryModel(QObject *parent = nullptr);
    bool playing() const { return source().isRunning; }
    void setPlaying(bool playing);
    bool applyingSound() const { return applying(); }
    void setApplyingSound(bool applying);
};

}  // namespace quietlume
