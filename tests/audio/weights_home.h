#pragma once

#include "quietlume/audio/engine_tier.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace quietlume_test {
class ToyWeights;
}

namespace quietlume::testing {

// Points $XDG_DATA_HOME and $HOME at fresh temporary folders for the life of the
// object, so that the weights root is chosen among folders a test lays out.
class WeightsHome {
public:
    WeightsHome();
    ~WeightsHome();

    // <data>/Quietlume/magenta-rt-v2 and <home>/Documents/Magenta/magenta-rt-v2.
    QString appRoot() const;
    QString developerRoot() const;

    // An empty "resources" folder under the root.
    void addResources(const QString &root) const;
    // An empty file where the tier's model graph belongs.
    void addModelFile(const QString &root, EngineTier tier) const;
    // The toy music model as the small tier's graph and state, and the stand-ins for
    // the prompt models as the resources, linked from the engine tests' toy folder.
    void installToy(const QString &root);
    // The generated demo weights folder (trained tokenizer, small prompt models, the toy
    // music model as both tiers), linked in whole.
    void installDemo(const QString &root, const QString &demoFolder) const;

private:
    QTemporaryDir m_folder;
    QByteArray m_savedData, m_savedHome;
    std::unique_ptr<quietlume_test::ToyWeights> m_toy;
};

}  // namespace quietlume::testing
