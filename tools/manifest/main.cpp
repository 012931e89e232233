// qlm-manifest: writes weights-manifest.json for a folder of real weight files.

#include "manifest_builder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

// Checks the options, leaves the walking and hashing to buildManifest(), then writes the result.
// Returns 0 when written, 1 when building or writing fails, and 2 when a required option is
// missing or a tier is malformed. The output file is opened only after the build has succeeded, so
// a failed build leaves an existing one untouched.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlm-manifest"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Describes a folder of weight files (path, size and SHA-256 of each) as the "
                       "weights manifest the application bundles."));
    parser.addHelpOption();
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Folder laid out as the install root."),
                                    QStringLiteral("path"));
    const QCommandLineOption repo(QStringLiteral("repo"), QStringLiteral("Hub repository."), QStringLiteral("name"));
    // Has a default, as the install root name does; the options without one are either checked
    // below or, like --output, optional.
    const QCommandLineOption revision(QStringLiteral("revision"), QStringLiteral("Repository revision."),
                                      QStringLiteral("revision"), QStringLiteral("main"));
    const QCommandLineOption rootName(QStringLiteral("install-root-name"), QStringLiteral("Install folder name."),
                                      QStringLiteral("name"), QStringLiteral("magenta-rt-v2"));
    const QCommandLineOption tier(QStringLiteral("tier"),
                                  QStringLiteral("A tier and the paths it takes, e.g. base=resources,models/mrt2_base "
                                                 "(repeat for each tier)."),
                                  QStringLiteral("name=prefixes"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Write here instead of standard output."),
                                    QStringLiteral("file"));
    parser.addOptions({folder, repo, revision, rootName, tier, output});
    // Answers --help and unknown options itself by ending the process, so the code below sees
    // known options only.
    parser.process(app);

    // Messages go to stderr because stdout may carry the manifest itself.
    QTextStream err(stderr);
    if (!parser.isSet(folder) || !parser.isSet(repo) || !parser.isSet(tier)) {
        err << "qlm-manifest: --folder, --repo and at least one --tier are required\n";
        return 2;
    }
    std::vector<quietlume::tools::TierSelection> tiers;
    // values() returns each --tier in the order given, where value() would return just the last.
    for (const QString &text : parser.values(tier)) {
        const auto selection = quietlume::tools::parseTierSelection(text);
        if (!selection) {
            err << "qlm-manifest: --tier " << text << " is not name=prefix[,prefix...]\n";
            return 2;
        }
        tiers.push_back(*selection);
    }

    const auto built = quietlume::tools::buildManifest(parser.value(folder), parser.value(repo), parser.value(revision),
                                                       parser.value(rootName), tiers);
    // No manifest means `error` holds the reason.
    if (!built.manifest) {
        err << "qlm-manifest: " << built.error << "\n";
        return 1;
    }
    const QByteArray json = built.manifest->toData();
    if (!parser.isSet(output)) {
        QFile out;
        // A short write counts as a failure, hence the comparison with the full size.
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(json) != json.size()) return 1;
        return 0;
    }
    QFile out(parser.value(output));
    // Truncate removes the tail of a longer former file. flush() is checked too, because QFile
    // buffers writes and a full disk may show only then.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(json) != json.size() || !out.flush()) {
        err << "qlm-manifest: cannot write " << out.fileName() << ": " << out.errorString() << "\n";
        return 1;
    }
    return 0;
}
