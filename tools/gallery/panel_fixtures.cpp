/*
 * Fills real task stores with set lists for the gallery's pages to draw. makeTaskStore() adds and
 * advances tasks through the store's own calls, and makeUnsavedTaskStore() builds on it, then
 * makes one last save fail. PanelFixtures keeps four such stores as its children and puts one
 * shared instance into each page's context.
 */
#include "panel_fixtures.h"

#include "task_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QQmlContext>

namespace quietlume {

TaskStore *makeTaskStore(const QString &folder, QObject *parent, const QStringList &titles, const QList<int> &steps)
{
    // With a null parent the caller owns the store; NotchFixtures holds it in a unique_ptr.
    auto *store = new TaskStore(folder, {}, parent);
    for (int i = 0; i < titles.size(); ++i) {
        store->add(titles.at(i));
        // value() gives 0 past the end of `steps`, so a short list leaves the remaining tasks as
        // added. Looking up at(i) relies on the store starting empty and add() appending.
        for (int step = 0; step < steps.value(i); ++step) store->advance(store->tasks().at(i).id);
    }
    return store;
}

TaskStore *makeUnsavedTaskStore(QObject *parent, const QStringList &titles, const QList<int> &steps)
{
    const QString folder = QDir::homePath() + QStringLiteral("/.local/share/Quietlume");
    // Tasks left by an earlier call would shift those indices. This deletes the data folder of the
    // current home, so HOME must point to a throwaway folder first.
    QDir(folder).removeRecursively();
    TaskStore *store = makeTaskStore(folder, parent, titles, steps);
    QFile::remove(store->filePath());
    // A folder in the file's place is what makes the next add() fail to save.
    QDir().mkpath(store->filePath());
    // The store logs the refusal as a warning, which the gallery would count as a fault.
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovik.quietlume.tasks.warning=false"));
    store->add(QStringLiteral("water the plants"));
    QLoggingCategory::setFilterRules({});
    return store;
}

// m_folder is declared before the store pointers, so it exists when these initialisers ask it for
// paths.
PanelFixtures::PanelFixtures(QObject *parent)
    : QObject(parent)
    , m_empty(makeTaskStore(m_folder.filePath(QStringLiteral("empty")), this, {}, {}))
    , m_some(
          makeTaskStore(m_folder.filePath(QStringLiteral("some")), this,
                        {QStringLiteral("draft the release notes"), QStringLiteral("call the printer about the proofs"),
                         QStringLiteral("<b>read</b> the contract, every clause of it, slowly and twice")},
                        {0, 1, 0}))
    , m_full(makeTaskStore(m_folder.filePath(QStringLiteral("full")), this,
                           {QStringLiteral("inbox to zero"), QStringLiteral("review the mix of track two"),
                            QStringLiteral("sketch the cover"), QStringLiteral("water the plants"),
                            QStringLiteral("book the rehearsal room"), QStringLiteral("send invoices"),
                            QStringLiteral("tune the upright"), QStringLiteral("back up the session files"),
                            QStringLiteral("an unreasonably long task title that will not fit on one line at all"),
                            QStringLiteral("stretch")},
                           {0, 0, 1, 2, 0, 2, 1, 0, 0, 2}))
    , m_unsaved(makeUnsavedTaskStore(this, {QStringLiteral("draft the release notes")}, {0}))
{}

QObject *PanelFixtures::emptyStore() const { return m_empty; }
QObject *PanelFixtures::someStore() const { return m_some; }
QObject *PanelFixtures::fullStore() const { return m_full; }
QObject *PanelFixtures::unsavedStore() const { return m_unsaved; }

void PanelFixtures::addTo(QQmlContext *context)
{
    static PanelFixtures *fixtures = new PanelFixtures(qApp);
    context->setContextProperty(QStringLiteral("panelFixtures"), fixtures);
}

}  // namespace quietlume
