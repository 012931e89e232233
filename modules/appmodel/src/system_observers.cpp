/*
 * Turns two system events, a coming sleep and memory pressure, into the one triggered() signal of
 * SystemObserver. Each observer subscribes in its constructor, and if that fails it logs the
 * reason and stays alive with isAvailable() false, so the factories return an object either way.
 * Delivery relies on the Qt event loop of the thread that made the observer.
 */
#include "quietlume/appmodel/system_observer.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace quietlume {

namespace {

Q_LOGGING_CATEGORY(lcObservers, "com.tovik.quietlume.appmodel")

// logind announces a coming suspend or hibernation with PrepareForSleep(true), and the
// wake-up with PrepareForSleep(false).
class LogindSleepObserver final : public SystemObserver {
    Q_OBJECT
public:
    LogindSleepObserver()
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            qCInfo(lcObservers) << "no system bus: the model is not unloaded before the system sleeps";
            return;
        }
        // The string-based SLOT needs the Q_OBJECT macro and a bool parameter that matches the
        // signal's D-Bus signature.
        m_available = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                  QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                  this, SLOT(prepareForSleep(bool)));
        if (!m_available)
            qCInfo(lcObservers) << "logind's sleep signal cannot be watched:" << bus.lastError().message();
    }

    bool isAvailable() const override { return m_available; }

private slots:
    void prepareForSleep(bool start)
    {
        // The wake-up call, with false, is dropped: observers hear only of going to sleep.
        if (start) emit triggered();
    }

private:
    bool m_available = false;
};

// Pressure stall information: the kernel wakes the reader (POLLPRI) when every task was
// stalled on memory for at least the threshold within the window. Unprivileged
// triggers need a window of whole multiples of two seconds.
class PsiMemoryObserver final : public SystemObserver {
    Q_OBJECT
public:
    explicit PsiMemoryObserver(const QString &path)
    {
        // Write access is needed because the trigger is written to the same descriptor that is
        // then watched.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            qCInfo(lcObservers).noquote() << "no memory pressure information at" << path;
            return;
        }
        // Both numbers are microseconds: 200 ms of full stall within a 2 s window.
        static const char trigger[] = "full 200000 2000000";
        // sizeof counts the closing NUL, which is sent as part of the trigger. The trigger lasts
        // as long as this descriptor stays open.
        if (::write(m_fd, trigger, sizeof trigger) < 0) {
            qCInfo(lcObservers).noquote() << "memory pressure trigger refused at" << path;
            ::close(m_fd);
            // Back to -1, so that isAvailable() reports false and the destructor does not close
            // the descriptor a second time.
            m_fd = -1;
            return;
        }
        // The Exception type is the one that answers to POLLPRI.
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SystemObserver::triggered);
    }

    ~PsiMemoryObserver() override
    {
        // Deleted by hand before the close: as a child object it would otherwise go only in the
        // QObject destructor, after its descriptor was closed.
        delete m_notifier;
        if (m_fd >= 0) ::close(m_fd);
    }

    bool isAvailable() const override { return m_fd >= 0; }

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

}  // namespace

std::unique_ptr<SystemObserver> makeSleepObserver() { return std::make_unique<LogindSleepObserver>(); }

std::unique_ptr<SystemObserver> makeMemoryPressureObserver(const QString &path)
{
    return std::make_unique<PsiMemoryObserver>(path);
}

}  // namespace quietlume

#include "system_observers.moc"
