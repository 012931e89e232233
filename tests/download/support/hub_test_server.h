#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <optional>

namespace quietlume::testing {

// A certificate authority and a server certificate for 127.0.0.1, made with the
// openssl command for one test run; no key is ever kept in the repository.
struct TestCertificates {
    QString caCertificate;
    QString serverCertificate;
    QString serverKey;

    static std::optional<TestCertificates> create(const QString &folder, QString *error);
};

// The loopback hub (support/hub_server.py) as a child process that lives as long
// as this object; it also exits by itself when left idle.
class HubTestServer {
public:
    HubTestServer() = default;
    HubTestServer(const HubTestServer &) = delete;
    HubTestServer &operator=(const HubTestServer &) = delete;
    ~HubTestServer();

    // Serves `root` with the scripted faults; HTTPS when certificates are given.
    bool start(const QString &root, const QJsonObject &script, const TestCertificates *certificates,
               const QString &scratchFolder, QString *error);
    QUrl baseUrl() const { return m_baseUrl; }
    // Every request so far: {"path", "range" (null when none), "status", "fault"}.
    QList<QJsonObject> requests() const;

private:
    QProcess m_process;
    QUrl m_baseUrl;
    QString m_logPath;
};

}  // namespace quietlume::testing
