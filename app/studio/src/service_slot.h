#pragma once

#include <QObject>
#include <QPointer>

namespace quietlume {

// Points a view model's slot at a service QML hands it (the preferences, the app
// model), dropping the previous service's connections to `owner`. True when the
// slot changed; an object of another type counts as none.
template <typename Service>
bool rebindService(QPointer<Service> &slot, QObject *object, QObject *owner)
{
    auto *typed = qobject_cast<Service *>(object);
    if (typed == slot.data()) return false;
    if (Service *previous = slot.data()) QObject::disconnect(previous, nullptr, owner, nullptr);
    slot = typed;
    return true;
}

}  // namespace quietlume
