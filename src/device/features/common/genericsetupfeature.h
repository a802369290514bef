#pragma once

#include "common/bytes.h"
#include "core/channelbuffers/channelorder.h"
#include "device/features/common/settingsfield.h"
#include "device/feature.h"
#include "io/task.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>

// A recorder's settings block: read from the recorder in pieces and decoded into named values,
// encoded from those values and written back in pieces, then committed. Subclasses own the
// block's format and keep the values behind a lock of their own, since the editors read and
// write them on the GUI thread while the reactor thread decodes and encodes.
class GenericSetupFeature : public Feature {
    Q_OBJECT
public:
    // Length of the pieces read and written.
    static constexpr int kPieceLength = 500;
    // No real settings block comes near this; a recorder that keeps answering past it is broken
    // and would otherwise fill the memory.
    static constexpr size_t kMaximumBlockSize = 1024 * 1024;

    explicit GenericSetupFeature(std::string implementationName);
    ~GenericSetupFeature() override;

    std::string name() override { return "settings"; }
    std::string implementationName() override { return implementationName_; }

public Q_SLOTS:
    // An invalid QVariant when the key is unknown.
    virtual QVariant value(const QString& key) = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    // Every key with its current value, for tools that show or check the whole set.
    virtual QMap<QString, QVariant> values() = 0;
    // What the key's field on the recorder can hold; none for a key that cannot be set.
    virtual std::optional<SettingsField> field(const QString& key) const = 0;
    // Reads the whole block; settingsUpdated() follows once it is decoded, or settingsReadFailed().
    virtual void readSettings();
    // Encodes the values, writes them and commits; settingsUploaded() follows, or
    // settingsWriteFailed(), after which the recorder has not taken the block (no commit went out).
    virtual void writeSettings();
    // The same read and write for a caller other than the recorder's page (a batch over many
    // recorders), told apart by `token`: only the ...For signals follow, so that an open page
    // neither reloads its form over the operator's edits nor reports a save it did not make.
    // Both return the task on the line, which cancelTask() takes off.
    virtual TaskTypeId readSettingsFor(quint64 token);
    virtual TaskTypeId writeSettingsFor(quint64 token);
    // Positions of named channels for the stream view.
    virtual ChannelOrder channelOrder() = 0;
    // Decodes a block read from the recorder into the values.
    virtual void parseSettings(const byte_array& data) = 0;
    // Encodes the values into a block to write.
    virtual byte_array makeSettings() = 0;

Q_SIGNALS:
    void settingsUpdated();
    void settingsUploaded();
    // Why the read or the write did not complete (TaskFailure's words); the values are as they were.
    void settingsReadFailed(QString reason);
    void settingsWriteFailed(QString reason);
    void settingsReadFor(quint64 token);
    void settingsReadForFailed(quint64 token, QString reason);
    void settingsWrittenFor(quint64 token);
    void settingsWriteForFailed(quint64 token, QString reason);

private:
    TaskTypeId readTask(std::function<void()> done, FailureReport failed);
    TaskTypeId writeTask(std::function<void()> done, FailureReport failed);
    TaskCoroutine readBlock(Task::YieldType& yield, byte_array& block);
    TaskCoroutine writeBlock(Task::YieldType& yield, const byte_array& block);

    const std::string implementationName_;
};
