// The main window: the drive found, the start and exit buttons, the message
// list and the progress bar of a run.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QPixmap>
#include <atomic>
#include <memory>
#include <optional>

#include "frontend/codebank_lookup.h"
#include "frontend/privileged_run.h"
#include "frontend/recovery.h"

class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class QToolButton;
class CEndDialog;

class CMendalDlg : public QDialog {
    Q_OBJECT
  public:
    // Opens with what a look for a drive finds now.
    explicit CMendalDlg(QWidget* parent = nullptr);
    // Opens with `opening` as that look's result.
    explicit CMendalDlg(const mendal::Detection& opening, QWidget* parent = nullptr);
    ~CMendalDlg() override;

    // The --codebank folder (empty: looked up, see codebank_lookup.h).
    void SetRecoveryOptions(const mendal::RecoveryOptions& options) { m_options = options; }
    // Runs go through the privileged tool with these options; nullopt: in-process.
    // Without rights the opening search sees no drive; the list then says
    // that the start button asks for them.
    void SetPrivilegedRun(std::optional<mendal::PrivilegedRunOptions> options);

    void EnableButtons(bool enable);
    void SetProgress(int value);
    bool IsBusy() const { return m_bBusy; }
    int Done() const { return m_bDone.load(); }
    int Progress() const { return m_nProgress; }
    const mendal::RecoveryOutcome& LastOutcome() const { return m_outcome; }

    QListWidget* Messages() const { return m_lbMessages; }
    QProgressBar* ProgressBar() const { return m_progress; }
    QPushButton* StartButton() const { return m_btnStart; }
    QPushButton* ExitButton() const { return m_btnExit; }
    QToolButton* AboutButton() const { return m_btnAbout; }
    const QPixmap& Background() const { return m_background; }

  public slots:
    void OnBnClickedStart();
    void OnBnClickedExit();
    // The About entry (the button in the banner, context menu, F1).
    void OnAbout();

  signals:
    // A run has ended and the buttons are enabled again.
    void RunFinished();
    // The completion notice is up (for whoever wants to know, such as tests).
    void EndDialogShown(CEndDialog* dialog);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void accept() override;

  private:
    class WindowReport;

    void DoDataExchange(const mendal::Detection& opening);
    // Adds a line at the end of the list and makes it the current one.
    void AddLine(const QString& text);
    // The background at the screen's pixel density, drawn again when it changes.
    void UpdateBackground();
    void OnRunFinished();
    // The time the current step has taken, in the bar (a new step: a new line or value).
    void RestartStepClock();
    void ShowStepTime();
    void RunEndDialog();
    // The letter of the drive the window names; 0 when it named none.
    char ConfirmedLetter() const;

    QIcon m_hIcon;
    QPixmap m_background;
    QListWidget* m_lbMessages = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnExit = nullptr;
    std::atomic<int> m_bDone{0};
    bool m_bBusy = false;
    int m_nProgress = 0;
    mendal::RecoveryOptions m_options;
    std::optional<mendal::PrivilegedRunOptions> m_privileged;
    mendal::CodeBankChoice m_codeBank;
    QToolButton* m_btnAbout = nullptr;
    bool m_driveSeen = false;
    std::string m_drivePath;  // the drive the opening look found
    std::string m_driveLine;  // what names it (letter, size, serial, node, port)
    mendal::RecoveryOutcome m_outcome;
    std::unique_ptr<WindowReport> m_report;
    QThread* m_worker = nullptr;
    QTimer* m_tick = nullptr;
    QElapsedTimer m_stepClock;
};
