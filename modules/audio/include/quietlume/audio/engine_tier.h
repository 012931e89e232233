#pragma once

#include <QString>

namespace quietlume {

// The model that is loaded: its stem names both its folder and its graph file.
enum class EngineTier { base, small };

// "mrt2_base" or "mrt2_small".
QString engineTierStem(EngineTier tier);

// Why the audio-engine object could not do what it was asked; description() is the
// line the app shows in its status.
class EngineError {
public:
    enum class Kind { weightsNotDownloaded, loadFailed, notLoaded };

    static EngineError weightsNotDownloaded(EngineTier tier, QString expectedPath);
    static EngineError loadFailed();
    static EngineError notLoaded();

    Kind kind() const { return m_kind; }
    // Meaningful for weightsNotDownloaded only.
    EngineTier tier() const { return m_tier; }
    const QString &expectedPath() const { return m_expectedPath; }

    QString description() const;

    bool operator==(const EngineError &) const = default;

private:
    EngineError(Kind kind, EngineTier tier, QString expectedPath);

    Kind m_kind;
    EngineTier m_tier;
    QString m_expectedPath;
};

}  // namespace quietlume
