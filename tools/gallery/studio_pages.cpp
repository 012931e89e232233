/*
 * Draws a fixed table of pages through one QML host file and saves each as a PNG in both
 * appearances. renderStudioPages() sets up one model, one preferences object and one inert
 * delegate on a temporary folder and shares them between the pages, while the first-run pages each
 * point to a download frozen at one reading. render() opens a new view for each picture, so no QML
 * state carries over, though changes to the shared objects would.
 */
#include "studio_pages.h"

#include "app_preferences.h"
#include "first_run_download.h"
#include "theme.h"
#include "view_delegate.h"

#include "quietlume/appmodel/app_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>
#include <vector>

// These modules are static plugins: naming them here links them into the program, so that the
// views loaded from qrc find their types.
Q_IMPORT_QML_PLUGIN(Quietlume_StudioPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_GuidePlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_FirstRunPlugin)

namespace quietlume {
namespace {

// Answers the views' requests with nothing, so a call made while a page is drawn has no effect on
// the run.
class StillDelegate : public ViewDelegate {
public:
    using ViewDelegate::ViewDelegate;
    void showGuide() override {}
    void previewWhisper() override {}
    void showAcknowledgements() override {}
    void closeAcknowledgements() override {}
    void enterApp() override {}
    void quit() override {}
};

struct Page {
    // Becomes the file name: "guide" gives guide-light.png and guide-dark.png.
    QString name;
    QString view;       // the root view's resource path
    // Not owned: it points into `stills`, which must outlive the rendering, and is null for the
    // other pages.
    QObject *download;  // for the first-run pages
    // The pages firstrun-consent and firstrun-idle share the same Idle still and differ only by
    // this flag and their names.
    bool consented;
    bool fullHeight;  // scrolling pages are drawn whole
};

bool render(const Page &page, bool dark, const QVariantMap &services, const QDir &out)
{
    // The theme is shared by the whole process and still holds the last picture's appearance, so
    // it is set before the view loads.
    Theme::instance()->setAppearanceMode(dark ? Theme::AppearanceMode::Dark : Theme::AppearanceMode::Light);
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QVariantMap properties = services;
    properties.insert(QStringLiteral("view"), page.view);
    properties.insert(QStringLiteral("download"), QVariant::fromValue(page.download));
    properties.insert(QStringLiteral("consented"), page.consented);
    properties.insert(QStringLiteral("fullHeight"), page.fullHeight);
    // Has to come before setSource(), which creates the root object; the values are then in place
    // for its first bindings.
    view.setInitialProperties(properties);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setSource(QUrl(QStringLiteral("qrc:/gallery/StudioPages.qml")));
    // A qrc page loads within setSource(), so the status is already final here and a QML error
    // ends this picture.
    if (view.status() != QQuickView::Ready || !view.rootObject()) return false;
    view.show();
    // Long enough for the views' own fades and springs to come to rest.
    QElapsedTimer settling;
    // The wait is spent in full for each picture: 13 pages in two appearances make 26, so at least
    // 23.4 s when all of them load.
    settling.start();
    while (settling.elapsed() < 900) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QImage image = view.grabWindow();
    const QString file = out.filePath(QStringLiteral("%1-%2.png").arg(page.name, dark ? "dark" : "light"));
    // The .png suffix picks the format. A folder that cannot be written to shows up here, as
    // save() returning false.
    if (image.isNull() || !image.save(file)) return false;
    std::printf("%s\n", qPrintable(file));
    return true;
}

}  // namespace
}  // namespace quietlume

bool renderStudioPages(const QDir &out)
{
    using namespace quietlume;
    // Declared first and so destroyed last: the settings, the model and the stills are gone before
    // the folder is deleted.
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    AppPreferences preferences(&settings);
    preferences.setDeadlineEnabled(true);
    AppModel::Services services = AppModel::Services::defaults();
    services.settings = std::make_shared<QSettings>(folder.filePath(QStringLiteral("model.ini")), QSettings::IniFormat);
    services.presetDirectory = folder.filePath(QStringLiteral("presets"));
    services.journalPath = folder.filePath(QStringLiteral("journal.json"));
    AppModel model(std::move(services));
    StillDelegate delegate;

    using Phase = DownloadReading::Phase;
    const qint64 total = 2523293286;
    // Freezes a download at one reading, with the same total for each. The failure text comes last
    // because only the Failed still passes one.
    const auto still = [&](Phase phase, qint64 done, double rate, bool waiting, const QString &failure = {}) {
        return std::make_unique<FirstRunDownload>(DownloadReading{phase, failure, done, total, rate, waiting, "base"});
    };
    // The page table below picks stills by index, so a new one belongs at the end or the indices
    // must be changed. The unique_ptrs keep each object's address fixed while the vector grows.
    std::vector<std::unique_ptr<FirstRunDownload>> stills;
    stills.push_back(still(Phase::Idle, 0, 0, false));
    stills.push_back(still(Phase::Preparing, 0, 0, false));
    // About 36 percent done: 912680550 of 2523293286, which leaves 1610612736.
    stills.push_back(still(Phase::Downloading, 912680550, 11.4 * 1048576, false));
    // The same progress with no rate and `waiting` set. The phase stays Downloading; this pair of
    // values is what firstrun-reconnecting shows.
    stills.push_back(still(Phase::Downloading, 912680550, 0, true));
    stills.push_back(still(Phase::Verifying, total, 0, false));
    stills.push_back(still(Phase::Finished, total, 0, false));
    stills.push_back(
        still(Phase::Failed, 912680550, 0, false,
              QStringLiteral("The download server returned an error (404). Please try again in a moment.")));
    // What the default build offers: the demo weights beside the program.
    stills.push_back(std::make_unique<FirstRunDownload>(DownloadReading{Phase::Idle, {}, 0, 3670016, 0, false, "small"},
                                                        download_texts::WeightsSource::DemoWeights));

    const QString studio = QStringLiteral("qrc:/qt/qml/Quietlume/Studio/OptionsView.qml");
    const QString guide = QStringLiteral("qrc:/qt/qml/Quietlume/Guide/GuideView.qml");
    const QString licences = QStringLiteral("qrc:/qt/qml/Quietlume/Studio/AcknowledgementsView.qml");
    const QString firstRun = QStringLiteral("qrc:/qt/qml/Quietlume/FirstRun/FirstRunView.qml");
    const std::vector<Page> pages{
        {"studio", studio, nullptr, false, true},
        {"studio-window", studio, nullptr, false, false},
        {"guide", guide, nullptr, false, true},
        {"acknowledgements", licences, nullptr, false, false},
        {"firstrun-consent", firstRun, stills[0].get(), false, false},
        {"firstrun-consent-demo", firstRun, stills[7].get(), false, false},
        {"firstrun-idle", firstRun, stills[0].get(), true, false},
        {"firstrun-preparing", firstRun, stills[1].get(), true, false},
        {"firstrun-downloading", firstRun, stills[2].get(), true, false},
        {"firstrun-reconnecting", firstRun, stills[3].get(), true, false},
        {"firstrun-verifying", firstRun, stills[4].get(), true, false},
        {"firstrun-finished", firstRun, stills[5].get(), true, false},
        {"firstrun-failed", firstRun, stills[6].get(), true, false},
    };
    // The keys, with those render() adds, must match property names of the root object in
    // StudioPages.qml, since initial properties are set by name.
    const QVariantMap shared{{"appModel", QVariant::fromValue<QObject *>(&model)},
                             {"preferences", QVariant::fromValue<QObject *>(&preferences)},
                             {"delegate", QVariant::fromValue<QObject *>(&delegate)}};
    bool ok = true;
    // render() stands on the left of &&, so the remaining pages are still drawn after one has
    // failed.
    for (const Page &page : pages)
        for (bool dark : {false, true}) ok = render(page, dark, shared, out) && ok;
    return ok;
}
