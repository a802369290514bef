/*
 * Writes settings to a text file, reads them back, and marks a page's tab while it has unsaved
 * changes. Export puts an origin text, made from the type, in front of the values. Import returns
 * the file's lines with the origin found in them and leaves it to the caller to apply them.
 * Failures to write, read or parse are told through the prompts before the function returns.
 */
#include "ui/common/settingsfileactions.h"

#include "ui/common/operatorprompts.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTabWidget>

namespace {

// The context must match the one in kFilter's QT_TRANSLATE_NOOP, or the filter's translation is
// not found.
QString translated(const char* text) { return QCoreApplication::translate("SettingsFileActions", text); }

const char* const kFilter = QT_TRANSLATE_NOOP("SettingsFileActions", "Settings files (*.settings.txt);;All files (*)");
// No settings file comes near this; a bigger file is not one.
constexpr qint64 kLargestFile = 1024 * 1024;

} // namespace

void exportSettingsFile(QWidget* parent, OperatorPrompts& prompts, const QMap<QString, QVariant>& values,
                        const SettingsFieldLookup& fieldOf, quint32 type) {
    QString path = prompts.askSaveFile(parent, translated("Export settings"), translated(kFilter));
    if (path.isEmpty())
        return;
    if (!path.contains('.'))
        path += QStringLiteral(".settings.txt");
    const bool withSecrets = prompts.confirm(parent, translated("Export settings"),
                                             translated("Write the passwords into the file too? Anyone who can read the file can read them."));
    // QSaveFile replaces the target only in commit(), so a failed or short write leaves an earlier
    // file as it was.
    QSaveFile file(path);
    const QByteArray text = (settingsOriginText(type) + settingsToText(values, fieldOf, withSecrets)).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        prompts.warn(parent, translated("Error"), translated("Unable to write %1: %2").arg(path, file.errorString()));
        return;
    }
    prompts.inform(parent, translated("Settings"), translated("Settings exported to %1").arg(path));
}

std::optional<ImportedSettings> importSettingsFile(QWidget* parent, OperatorPrompts& prompts, const SettingsFieldLookup& fieldOf) {
    const QString path = prompts.askOpenFile(parent, translated("Import settings"), translated(kFilter));
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompts.warn(parent, translated("Error"), translated("Unable to read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // Tested before readAll(), so that a huge file is never loaded into memory.
    if (file.size() > kLargestFile) {
        prompts.warn(parent, translated("Error"), translated("%1 is too large to be a settings file").arg(path));
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(file.readAll());
    const SettingsFromText parsed = settingsFromText(text, fieldOf);
    // One error refuses the whole file, so nothing is imported in part. Of 15 errors, 12 are
    // listed and an ellipsis follows.
    if (!parsed.errors.isEmpty()) {
        // A screenful is enough to see what is wrong.
        const QStringList shown = parsed.errors.mid(0, 12);
        prompts.warn(parent, translated("Error"),
                     translated("%1 was not imported:\n%2").arg(path, shown.join('\n')) +
                         (parsed.errors.size() > shown.size() ? QStringLiteral("\n…") : QString()));
        return std::nullopt;
    }
    QStringList malformed;
    return ImportedSettings{path, settingsTextLines(text, malformed), settingsOriginOf(text)};
}

// Climbs through the parents because a QTabWidget keeps its pages in an inner widget. Where page
// is not itself a tab, indexOf() gives -1 and the climb goes on. Setting the whole title each time
// keeps stars from piling up.
void showUnsavedInTabTitle(QWidget* page, const QString& title, bool unsaved) {
    for (QWidget* parent = page->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(parent)) {
            const int index = tabs->indexOf(page);
            if (index >= 0) {
                tabs->setTabText(index, unsaved ? title + QStringLiteral(" *") : title);
                return;
            }
        }
    }
}
