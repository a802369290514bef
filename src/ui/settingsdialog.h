#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The operator's settings for stream recording and event sounds. Loads the settings store when
// built and writes it back when destroyed, only if it was accepted.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

public Q_SLOTS:
    void browseStreamRootDirectory();
    void browseLogRootDirectory();
    void disableSoundChanged(bool disabled);

protected:
    // Asks for a directory, starting at `start`; empty when cancelled.
    virtual QString chooseDirectory(const QString& start);
    // Asks for a sound file, starting at `start`; empty when cancelled.
    virtual QString chooseSoundFile(const QString& start);

private Q_SLOTS:
    void browseSoundFile();

private:
    void buildForm();
    void load();
    void store() const;
    void browseInto(QLineEdit* field);

    QRadioButton* rb_xx;
    QRadioButton* rb_miniseed;
    QLineEdit* e_streamRoot;
    QPushButton* b_browse;
    QLineEdit* e_logRoot;
    QPushButton* b_browseLog;
    QLineEdit* e_filenameScheme;
    QSpinBox* sb_fileLength;
    QLineEdit* e_eventDetectorSound;
    QPushButton* b_browseWav;
    QCheckBox* cb_disableSound;
};
