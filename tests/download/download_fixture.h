#pragma once

#include "support/hub_test_server.h"

#include "quietlume/download/model_download_coordinator.h"
#include "quietlume/download/weights_manifest.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << "{ ";
    for (const QString &text : list) *out << '"' << text.toStdString() << "\" ";
    *out << "}";
}

namespace quietlume::testing {

// A private install folder, a hub tree served by the loopback server, and a
// coordinator wired to both, recording its phases, waits and log lines.
class DownloadFixture : public ::testing::Test {
protected:
    static constexpr const char *kRepo = "tovik/mrt2";
    static constexpr const char *kRevision = "main";
    static constexpr qint64 kFlush = 65536;

    void SetUp() override;
    void TearDown() override;

    // Writes a file of pseudo-random bytes into the hub tree and lists it in `tiers`.
    WeightFile addHubFile(const QString &path, qint64 bytes, const QStringList &tiers = {"base"});
    QByteArray hubBytes(const WeightFile &file) const;
    QString hubUrlPath(const WeightFile &file) const;

    void startHub(const QJsonObject &script = {}, bool tls = false);
    ModelDownloadCoordinator &coordinator(HubSession session);
    ModelDownloadCoordinator &coordinator();
    std::optional<DownloadError> run(const QString &tier = QStringLiteral("base"));

    QString installed(const WeightFile &file) const;
    QString partOf(const WeightFile &file) const;
    void writeAt(const QString &path, const QByteArray &bytes) const;
    // Every file under the base folder, relative to it.
    QStringList filesUnderBase() const;
    // "status range" for each request to the file's address, "-" for no range.
    QStringList requestsFor(const WeightFile &file) const;
    QStringList logLines() const;

    QTemporaryDir m_dir;
    WeightsManifest m_manifest;
    std::unique_ptr<HubTestServer> m_hub;
    std::unique_ptr<ModelDownloadCoordinator> m_coordinator;
    std::vector<ModelDownloadCoordinator::Phase> m_phases;
    std::vector<std::chrono::milliseconds> m_waits;
    std::optional<qint64> m_availableBytes = 1LL << 40;
    bool m_tls = false;
};

}  // namespace quietlume::testing
