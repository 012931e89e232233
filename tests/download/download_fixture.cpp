/*
 * Gives download tests a private world: a temporary install folder, a local hub server with
 * generated weight files, and a coordinator whose waits and free space are faked. A test first
 * adds files, which also fills the manifest, then starts the hub, then runs a download. That order
 * matters because the coordinator is built once, on first use, from the manifest and hub address
 * of that moment. Phases, waits, log lines and server requests are recorded along the way for the
 * test to inspect.
 */
#include "download_fixture.h"

#include "quietlume/download/weights_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>

#include <qcoro/qcorotask.h>

namespace quietlume::testing {
namespace {

// Guards g_logLines, since Qt calls the message handler on whichever thread logs.
QMutex g_logLock;
QStringList g_logLines;
QtMessageHandler g_previousHandler = nullptr;

// Keeps non-debug lines of the download category and swallows them; everything else is passed to
// the handler that was installed before. Wrapping the category in QByteArray compares the text
// rather than the pointers.
void captureDownloadLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The fault lines; the debug trace of each fetch goes on to the usual output.
    if (type != QtDebugMsg && context.category &&
        QByteArray(context.category) == "com.tovik.quietlume.weights-download") {
        QMutexLocker lock(&g_logLock);
        g_logLines.append(text);
        return;
    }
    if (g_previousHandler) g_previousHandler(type, context, text);
}

// One CA for the whole test program: making keys is the slow part of TLS tests.
const TestCertificates &certificates()
{
    static QTemporaryDir folder;
    // Runs once per program. If creation fails, the failure is recorded here and the empty result
    // stays, so every later call throws as well.
    static const std::optional<TestCertificates> made = [] {
        QString error;
        auto result = TestCertificates::create(folder.path(), &error);
        if (!result) ADD_FAILURE() << error.toStdString();
        return result;
    }();
    if (!made) throw std::runtime_error("no test certificates");
    return *made;
}

}  // namespace

void DownloadFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // Sends installs into the temporary folder instead of the normal location; TearDown has to
    // clear it again because the override outlives the fixture.
    WeightsInstall::installBaseOverride() = m_dir.filePath(QStringLiteral("base"));
    m_manifest = WeightsManifest{
        QString::fromLatin1(kRepo), QString::fromLatin1(kRevision), QStringLiteral("magenta-rt-v2"), {}};
    {
        QMutexLocker lock(&g_logLock);
        g_logLines.clear();
    }
    g_previousHandler = qInstallMessageHandler(captureDownloadLog);
}

void DownloadFixture::TearDown()
{
    // The coordinator goes first, while the hub it talks to and the fixture members its callbacks
    // write to still exist. The log handler is restored only afterwards, so lines logged during
    // shutdown are still captured.
    m_coordinator.reset();
    m_hub.reset();
    qInstallMessageHandler(g_previousHandler);
    WeightsInstall::installBaseOverride().reset();
}

// Creates a file on the hub and lists it in the given tiers. With no tiers the hub can serve it
// but no manifest entry mentions it.
WeightFile DownloadFixture::addHubFile(const QString &path, qint64 bytes, const QStringList &tiers)
{
    QByteArray data(bytes, Qt::Uninitialized);
    // Seeding from the path makes the content repeatable for one path and different between paths,
    // so mixed-up files show in the checksum.
    QRandomGenerator generator(static_cast<quint32>(qHash(path)));
    for (char &byte : data) byte = static_cast<char>(generator.bounded(256));
    const WeightFile file{path, bytes,
                          QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())};
    writeAt(m_dir.filePath(QStringLiteral("hub")) + hubUrlPath(file), data);
    for (const QString &tier : tiers) {
        // The first file of a tier creates its entry; later ones add to it, so files of 100 and
        // 200 bytes raise the total by 300.
        TierManifest &entry = m_manifest.tiers[tier];
        entry.files.push_back(file);
        entry.totalBytes += bytes;
    }
    return file;
}

QByteArray DownloadFixture::hubBytes(const WeightFile &file) const
{
    QFile hubFile(m_dir.filePath(QStringLiteral("hub")) + hubUrlPath(file));
    return hubFile.open(QIODevice::ReadOnly) ? hubFile.readAll() : QByteArray();
}

QString DownloadFixture::hubUrlPath(const WeightFile &file) const
{
    // The same string is the request path and the file's place under the hub folder, so the two
    // cannot drift apart. The three-argument arg() substitutes in one pass, leaving a "%1" inside
    // a file path untouched.
    return QStringLiteral("/%1/resolve/%2/%3").arg(QLatin1String(kRepo), QLatin1String(kRevision), file.path);
}

void DownloadFixture::startHub(const QJsonObject &script, bool tls)
{
    // Remembered so that coordinator() later adds the test CA to its session.
    m_tls = tls;
    m_hub = std::make_unique<HubTestServer>();
    QString error;
    const bool started = m_hub->start(m_dir.filePath(QStringLiteral("hub")), script, tls ? &certificates() : nullptr,
                                      m_dir.path(), &error);
    ASSERT_TRUE(started) << error.toStdString();
}

ModelDownloadCoordinator &DownloadFixture::coordinator()
{
    HubSession session;
    if (m_hub) session.baseUrl = m_hub->baseUrl();
    if (m_tls) session.caBundlePath = certificates().caCertificate;
    // Short, so that a test with a stalled transfer ends quickly.
    session.inactivityTimeout = std::chrono::seconds(1);
    return coordinator(session);
}

ModelDownloadCoordinator &DownloadFixture::coordinator(HubSession session)
{
    // The first call decides: later calls return the existing coordinator and ignore their
    // session, so a custom session must be passed before any run().
    if (m_coordinator) return *m_coordinator;
    m_coordinator = std::make_unique<ModelDownloadCoordinator>(m_manifest, std::move(session), kFlush);
    ModelDownloadCoordinator *c = m_coordinator.get();
    // Records the requested wait and finishes at once, so retries can be checked without real
    // delays.
    c->setReconnectSleeper([this](std::chrono::milliseconds wait) -> QCoro::Task<> {
        m_waits.push_back(wait);
        co_return;
    });
    // Reads the member at each call, so a test can change the free space after the coordinator
    // exists.
    c->setSpaceProbe([this](const QString &) { return m_availableBytes; });
    QObject::connect(c, &ModelDownloadCoordinator::phaseChanged, c, [this, c] { m_phases.push_back(c->phase()); });
    return *c;
}

std::optional<DownloadError> DownloadFixture::run(const QString &tier)
{
    // Blocks the test while a nested event loop runs, which lets signals and network replies be
    // handled until the download ends.
    return QCoro::waitFor(coordinator().download(tier));
}

QString DownloadFixture::installed(const WeightFile &file) const
{
    return WeightsInstall::localPath(file, m_manifest.installRootName);
}

QString DownloadFixture::partOf(const WeightFile &file) const { return installed(file) + QStringLiteral(".part"); }

void DownloadFixture::writeAt(const QString &path, const QByteArray &bytes) const
{
    // Opening a QFile for writing does not create missing parent folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

QStringList DownloadFixture::filesUnderBase() const
{
    const QString base = m_dir.filePath(QStringLiteral("base"));
    QStringList found;
    // Hidden files are included so that stray leftovers show up too. The iterator promises no
    // order, hence the sort below.
    QDirIterator it(base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found.append(QDir(base).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// Lists the requests for one file as status and range, for example "206 bytes=100-", or "200 -"
// when no range was sent. Needs a started hub.
QStringList DownloadFixture::requestsFor(const WeightFile &file) const
{
    QStringList seen;
    const QString path = hubUrlPath(file);
    for (const QJsonObject &request : m_hub->requests()) {
        const QString requested = request.value(QStringLiteral("path")).toString();
        // A file can be asked for at its hub path or at the same path under /cdn; both count, in
        // the order the hub reports them.
        if (requested != path && requested != QStringLiteral("/cdn") + path) continue;
        const QJsonValue range = request.value(QStringLiteral("range"));
        seen.append(QStringLiteral("%1 %2")
                        .arg(request.value(QStringLiteral("status")).toInt())
                        .arg(range.isString() ? range.toString() : QStringLiteral("-")));
    }
    return seen;
}

QStringList DownloadFixture::logLines() const
{
    // The lock is held while the list is copied, so the caller's copy is unaffected by later
    // logging.
    QMutexLocker lock(&g_logLock);
    return g_logLines;
}

}  // namespace quietlume::testing
