/*
 * Runs the loopback hub for the download tests as a Python child process and makes the
 * certificates it needs for HTTPS. TestCertificates::create() drives the openssl command to build
 * a short-lived authority and a server certificate signed by it. HubTestServer::start() writes the
 * fault script, launches the server and waits for the address it prints. From then on the two
 * sides share only a log file, which requests() reads afresh on each call. The error pointers are
 * written without a check, so callers must pass a real string.
 */
#include "hub_test_server.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#ifndef QL_PYTHON3
#define QL_PYTHON3 "python3"
#endif

#ifndef QL_HUB_SERVER_SCRIPT
#error "QL_HUB_SERVER_SCRIPT must name support/hub_server.py"
#endif

namespace quietlume::testing {
namespace {

// Blocks until the command ends. On failure the message carries the arguments and what openssl
// wrote to its error stream.
bool runOpenssl(const QStringList &arguments, QString *error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when the program could not be started. The exit code means
    // something only after a normal exit, so that is tested before it.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

}  // namespace

std::optional<TestCertificates> TestCertificates::create(const QString &folder, QString *error)
{
    const QDir dir(folder);
    // These are only names so far; the openssl steps below create the files.
    TestCertificates files{dir.filePath(QStringLiteral("ca.crt")), dir.filePath(QStringLiteral("server.crt")),
                           dir.filePath(QStringLiteral("server.key"))};
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    const QString request = dir.filePath(QStringLiteral("server.csr"));
    const QString extensions = dir.filePath(QStringLiteral("server.ext"));
    QFile extensionFile(extensions);
    if (!extensionFile.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1").arg(extensions);
        return std::nullopt;
    }
    extensionFile.write(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=IP:127.0.0.1\n");
    // Closing flushes the text to disk before openssl opens the file by name.
    extensionFile.close();

    // With -nodes the private keys are stored without a passphrase; otherwise openssl would ask
    // for one and the unattended run could not go on.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The order matters: first the self-signed authority, then the server key with its signing
    // request, then the signature that needs both. The || chain stops at the first failure, so the
    // error text belongs to the step that failed.
    if (!runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), files.caCertificate,
                                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=Quietlume Test CA"), QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    error) ||
        !runOpenssl(QStringList{QStringLiteral("req")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), files.serverKey, QStringLiteral("-out"), request,
                                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                    error) ||
        !runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                     QStringLiteral("-CA"), files.caCertificate, QStringLiteral("-CAkey"), caKey,
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), files.serverCertificate,
                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions},
                    error))
        return std::nullopt;
    return files;
}

HubTestServer::~HubTestServer()
{
    // Asks politely first and kills the server only if it is still running after 5 seconds, so
    // that no child outlives the object.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool HubTestServer::start(const QString &root, const QJsonObject &script, const TestCertificates *certificates,
                          const QString &scratchFolder, QString *error)
{
    const QDir scratch(scratchFolder);
    const QString scriptPath = scratch.filePath(QStringLiteral("hub-script.json"));
    m_logPath = scratch.filePath(QStringLiteral("hub-requests.jsonl"));
    // A log left by an earlier server in the same scratch folder would otherwise show up in
    // requests().
    QFile::remove(m_logPath);
    QFile scriptFile(scriptPath);
    if (!scriptFile.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1").arg(scriptPath);
        return false;
    }
    scriptFile.write(QJsonDocument(script).toJson());
    scriptFile.close();

    QStringList arguments = {QStringLiteral(QL_HUB_SERVER_SCRIPT),
                             QStringLiteral("--root"),
                             root,
                             QStringLiteral("--script"),
                             scriptPath,
                             QStringLiteral("--log"),
                             m_logPath};
    // Without certificates no TLS options are passed. The pointer is used only during this call.
    if (certificates)
        arguments << QStringLiteral("--cert") << certificates->serverCertificate << QStringLiteral("--key")
                  << certificates->serverKey;
    // The server's error output goes straight to the test's own, while standard output stays
    // readable here for the address line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QL_PYTHON3), arguments);
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("python3 did not start: %1").arg(m_process.errorString());
        return false;
    }
    // Output may arrive in pieces, so the loop waits for a whole line. The 15 seconds apply to
    // each wait, not to the loop as a whole.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(15000)) {
            *error = QStringLiteral("the hub server printed no address");
            return false;
        }
    }
    m_baseUrl = QUrl(QString::fromUtf8(m_process.readLine()).trimmed());
    return m_baseUrl.isValid();
}

QList<QJsonObject> HubTestServer::requests() const
{
    QList<QJsonObject> entries;
    QFile log(m_logPath);
    // No log file yet simply means an empty list.
    if (!log.open(QIODevice::ReadOnly)) return entries;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        if (!line.isEmpty()) entries.append(QJsonDocument::fromJson(line).object());
    }
    return entries;
}

}  // namespace quietlume::testing
