#pragma once

// The appearance and motion settings every view follows: light or dark (from the
// preference, else the desktop's colour scheme, else light) and reduce motion
// (from QUIETLUME_REDUCE_MOTION, else the desktop's settings).

#include "appearance_rules.h"
#include "qlm_tokens.h"

#include <QDBusConnection>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;
#include <QDBusVariant>

namespace quietlume {

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(AppearanceMode appearanceMode READ appearanceMode WRITE setAppearanceMode NOTIFY appearanceModeChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    enum class AppearanceMode { System, Light, Dark };
    Q_ENUM(AppearanceMode)

    // Not default-constructible, so that QML takes the shared instance from create().
    explicit Theme(QObject *parent);

    // The one instance the application and its views share; it watches the
    // session bus's settings portal from its first use.
    static Theme *instance();
    static Theme *create(QQmlEngine *, QJSEngine *);

    AppearanceMode appearanceMode() const { return m_mode; }
    void setAppearanceMode(AppearanceMode mode);
    bool dark() const { return m_dark; }
    qlm::Scheme scheme() const { return m_dark ? qlm::Scheme::Dark : qlm::Scheme::Light; }
    bool reduceMotion() const { return m_reduceMotion; }

    // Reads the desktop's settings through org.freedesktop.portal.Settings on
    // `bus`, giving up after `timeoutMs`, and follows later changes.
    void watchDesktop(const QDBusConnection &bus, int timeoutMs = 1500);

    // What the desktop said, for the watcher and for tests without a portal.
    void setDesktopDark(std::optional<bool> dark);
    void setDesktopReducedMotion(MotionSource source, std::optional<bool> reduced);
    void setEnvironmentOverride(std::optional<bool> reduced);

signals:
    void appearanceModeChanged();
    void darkChanged();
    void reduceMotionChanged();

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void readSetting(const QDBusConnection &bus, const QString &group, const QString &key, int timeoutMs);
    void applySetting(const QString &group, const QString &key, const QVariant &value);
    void refresh();

    AppearanceMode m_mode = AppearanceMode::System;
    std::optional<bool> m_desktopDark;
    ReduceMotionSources m_motionSources;
    bool m_dark = false;
    bool m_reduceMotion = false;
};

}  // namespace quietlume
