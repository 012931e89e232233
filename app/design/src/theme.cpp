/*
 * Keeps the inputs that decide appearance and motion, and derives the dark and reduce-motion flags
 * from them. Portal replies and change signals both pass through unwrap() to applySetting(), which
 * hands the value to the matching setter; that setter stores it and calls refresh(). Since the
 * portal answers asynchronously, the shared theme starts from its defaults and the environment,
 * and may change once the event loop delivers replies.
 */
#include "theme.h"

#include "assign_changed.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QJSEngine>
#include <QLoggingCategory>

namespace quietlume {

namespace {

Q_LOGGING_CATEGORY(lcTheme, "com.tovik.quietlume.theme", QtInfoMsg)

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceGroup = "org.freedesktop.appearance";
constexpr auto kGnomeInterfaceGroup = "org.gnome.desktop.interface";
constexpr auto kKdeGroup = "org.kde.kdeglobals.KDE";

// The portal's Read wraps the value in a second variant; newer ones may not.
QVariant unwrap(QVariant value)
{
    // Peels off one layer per turn, so a 1 wrapped in two variants comes out as the plain 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    // A QDBusArgument is still in wire form. It is read out as a variant and unwrapped again,
    // because its content may be wrapped too.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        QDBusVariant inner;
        qvariant_cast<QDBusArgument>(value) >> inner;
        return unwrap(inner.variant());
    }
    return value;
}

}  // namespace

Theme::Theme(QObject *parent) : QObject(parent)
{
    // Read once, before refresh(), so that the override already counts in the first result.
    m_motionSources.environment = parseReduceMotionOverride(qgetenv("QUIETLUME_REDUCE_MOTION"));
    refresh();
}

Theme *Theme::instance()
{
    // A function-local static is initialised once, on the first call. The object has no parent and
    // is not deleted here, so pointers to it stay valid for callers. Without a session bus it runs
    // on the defaults.
    static Theme *theme = [] {
        auto *t = new Theme(nullptr);
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) t->watchDesktop(bus);
        return t;
    }();
    return theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *)
{
    Theme *theme = instance();
    // Without this the QML engine would own the object it gets from create() and delete it with
    // itself, while C++ code still uses the same instance.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::setAppearanceMode(AppearanceMode mode)
{
    if (assignChanged(this, m_mode, mode, &Theme::appearanceModeChanged)) refresh();
}

void Theme::setDesktopDark(std::optional<bool> dark)
{
    // An empty value means the desktop stated no preference, which is different from asking for
    // light.
    m_desktopDark = dark;
    refresh();
}

void Theme::setDesktopReducedMotion(MotionSource source, std::optional<bool> reduced)
{
    // Each source has its own slot, so an answer from one desktop's key cannot overwrite
    // another's; resolveReduceMotion() weighs them together.
    switch (source) {
        case MotionSource::Portal: m_motionSources.portal = reduced; break;
        case MotionSource::Gnome: m_motionSources.gnome = reduced; break;
        case MotionSource::Kde: m_motionSources.kde = reduced; break;
    }
    refresh();
}

void Theme::setEnvironmentOverride(std::optional<bool> reduced)
{
    m_motionSources.environment = reduced;
    refresh();
}

void Theme::watchDesktop(const QDBusConnection &bus, int timeoutMs)
{
    // connect() is not const, so it is called on a copy, which refers to the same underlying bus
    // connection.
    QDBusConnection watched = bus;
    // QtDBus matches the slot's signature as written: no spaces.
    // The slot is looked up by its type names; Qt 6 knows QDBusVariant's name
    // only once its meta-type has been registered.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before the reads, so a setting changed while they are under way is still
    // reported.
    watched.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readSetting(bus, kAppearanceGroup, "color-scheme", timeoutMs);
    readSetting(bus, kAppearanceGroup, "reduced-motion", timeoutMs);
    readSetting(bus, kGnomeInterfaceGroup, "enable-animations", timeoutMs);
    readSetting(bus, kKdeGroup, "AnimationDurationFactor", timeoutMs);
}

void Theme::readSetting(const QDBusConnection &bus, const QString &group, const QString &key, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << group << key;
    // As a child of the theme, the watcher goes away with it even if no reply has come.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher *w) {
        // The watcher is still emitting its signal here, so it may only be deleted later, from the
        // event loop.
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // No portal, or a desktop that does not know this key: keep the default.
            qCDebug(lcTheme) << "settings portal gave no" << group << key << reply.errorMessage();
            return;
        }
        applySetting(group, key, unwrap(reply.arguments().constFirst()));
    });
}

void Theme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    applySetting(group, key, unwrap(value.variant()));
}

void Theme::applySetting(const QString &group, const QString &key, const QVariant &value)
{
    // The change signal is not limited to these keys. A pair of group and key that matches no
    // branch is ignored.
    if (group == QLatin1String(kAppearanceGroup) && key == QLatin1String("color-scheme"))
        setDesktopDark(darkFromPortalColourScheme(value));
    else if (group == QLatin1String(kAppearanceGroup) && key == QLatin1String("reduced-motion"))
        setDesktopReducedMotion(MotionSource::Portal, reducedFromPortalMotion(value));
    else if (group == QLatin1String(kGnomeInterfaceGroup) && key == QLatin1String("enable-animations"))
        setDesktopReducedMotion(MotionSource::Gnome, reducedFromGnomeAnimations(value));
    else if (group == QLatin1String(kKdeGroup) && key == QLatin1String("AnimationDurationFactor"))
        setDesktopReducedMotion(MotionSource::Kde, reducedFromKdeAnimationFactor(value));
}

void Theme::refresh()
{
    // The mode is converted by its number, so AppearanceMode and AppearancePreference must list
    // their values in the same order.
    assignChanged(this, m_dark, resolveDark(AppearancePreference(int(m_mode)), m_desktopDark), &Theme::darkChanged);
    assignChanged(this, m_reduceMotion, resolveReduceMotion(m_motionSources), &Theme::reduceMotionChanged);
}

}  // namespace quietlume
