/*
 * Redirects the two environment variables that decide where weights are looked for, and fills the
 * folders they lead to. The constructor saves the old values and the destructor puts them back, so
 * code that reads the variables must run while the object lives. Tests then lay out a root with
 * empty files, or with links to real toy or demo weights.
 */
#include "weights_home.h"

#include "toy_weights.h"

#include <QDir>
#include <QFile>

namespace quietlume::testing {

// The initialisers read the old values before the body overwrites them.
WeightsHome::WeightsHome() : m_savedData(qgetenv("XDG_DATA_HOME")), m_savedHome(qgetenv("HOME"))
{
    qputenv("XDG_DATA_HOME", (m_folder.path() + "/data").toUtf8());
    qputenv("HOME", (m_folder.path() + "/home").toUtf8());
}

WeightsHome::~WeightsHome()
{
    qputenv("XDG_DATA_HOME", m_savedData);
    qputenv("HOME", m_savedHome);
}

QString WeightsHome::appRoot() const { return m_folder.path() + "/data/Quietlume/magenta-rt-v2"; }

QString WeightsHome::developerRoot() const { return m_folder.path() + "/home/Documents/Magenta/magenta-rt-v2"; }

void WeightsHome::addResources(const QString &root) const { QDir().mkpath(root + "/resources"); }

void WeightsHome::addModelFile(const QString &root, EngineTier tier) const
{
    const QString stem = engineTierStem(tier);
    QDir().mkpath(root + "/models/" + stem);
    QFile file(root + "/models/" + stem + "/" + stem + ".mlxfn");
    // Opening for writing is enough to create the file, and the destructor closes it with no
    // content.
    file.open(QIODevice::WriteOnly);
}

void WeightsHome::installToy(const QString &root)
{
    // Kept as a member because the links below point at its files instead of copying them.
    m_toy = std::make_unique<quietlume_test::ToyWeights>("audio-engine");
    const QString graph = QString::fromStdString(m_toy->graph());
    const QString folder = root + "/models/mrt2_small";
    QDir().mkpath(folder);
    QFile::link(graph, folder + "/mrt2_small.mlxfn");
    QFile::link(QString(graph).replace(".mlxfn", "_state.safetensors"), folder + "/mrt2_small_state.safetensors");
    // QFile::link() does not replace an existing name, so `root` must not have a "resources"
    // folder yet.
    QFile::link(QString::fromStdString(m_toy->resources()), root + "/resources");
}

void WeightsHome::installDemo(const QString &root, const QString &demoFolder) const
{
    // Only the root itself is made: "models" and "resources" must still be free names for the
    // links.
    QDir().mkpath(root);
    QFile::link(demoFolder + "/models", root + "/models");
    QFile::link(demoFolder + "/resources", root + "/resources");
}

}  // namespace quietlume::testing
