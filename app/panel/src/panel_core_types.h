#pragma once

// The panel's core objects as QML sees them. The core library stays free of
// QML, so its types are registered here.

#include "prompt_recall.h"
#include "session_starter.h"
#include "task_list_model.h"
#include "task_store.h"

#include <QtQml/qqml.h>

namespace quietlume {

// Handed to the views by whoever builds the panel (the shell, the gallery, tests).
struct TaskStoreForeign {
    Q_GADGET
    QML_FOREIGN(quietlume::TaskStore)
    QML_NAMED_ELEMENT(TaskStore)
    QML_UNCREATABLE("the task store is handed to the panel")
};

struct TaskListModelForeign {
    Q_GADGET
    QML_FOREIGN(quietlume::TaskListModel)
    QML_NAMED_ELEMENT(TaskListModel)
    QML_UNCREATABLE("task lists come from the task store")
};

// Made on the spot by the root view from the three services it holds.
struct SessionStarterForeign {
    Q_GADGET
    QML_FOREIGN(quietlume::SessionStarter)
    QML_NAMED_ELEMENT(SessionStarter)
};

struct PromptRecallForeign {
    Q_GADGET
    QML_FOREIGN(quietlume::PromptRecall)
    QML_NAMED_ELEMENT(PromptRecall)
};

}  // namespace quietlume
