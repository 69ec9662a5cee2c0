#include "app/gui/mendal_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "app/gui/art/artwork.h"
#include "app/gui/dialog_units.h"
#include "app/gui/dialogs.h"
#include "app/gui/window_texts.h"
#include "frontend/drive_line.h"
#include "frontend/interrupt.h"
#include "frontend/next_step.h"
#include "frontend/texts.h"

namespace texts = mendal::texts;

// The run's view of the window. Called on the worker; every change is queued
// to the window's thread, which serves it from its own event loop.
class CMendalDlg::WindowReport : public mendal::RecoveryReport {
  public:
    explicit WindowReport(CMendalDlg* dlg) : dlg_(dlg) {}

    void ClearMessages() override {
        QMetaObject::invokeMethod(
            dlg_, [d = dlg_] { d->m_lbMessages->clear(); }, Qt::QueuedConnection);
    }
    void AddMessage(const std::string& line) override {
        const QString text = mendal::WindowLine(line);
        QMetaObject::invokeMethod(
            dlg_, [d = dlg_, text] { d->AddLine(text); }, Qt::QueuedConnection);
    }
    void SetProgress(int value) override {
        QMetaObject::invokeMethod(
            dlg_, [d = dlg_, value] { d->SetProgress(value); }, Qt::QueuedConnection);
    }
    void RunCompletionNotice() override {
        // The run waits here until the user has closed the notice.
        QMetaObject::invokeMethod(
            dlg_, [d = dlg_] { d->RunEndDialog(); }, Qt::BlockingQueuedConnection);
    }

  private:
    CMendalDlg* dlg_;
};

CMendalDlg::CMendalDlg(QWidget* parent) : CMendalDlg(mendal::DetectDrive(), parent) {}

CMendalDlg::CMendalDlg(const mendal::Detection& opening, QWidget* parent)
    : QDialog(parent), m_hIcon(mendal::art::MakeAppIcon()), m_report(new WindowReport(this)) {
    setFont(mendal::DialogFont(9));
    setWindowTitle(QString::fromUtf8(texts::kMainCaption));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    const mendal::DialogUnits du(font());
    setFixedSize(du.Size(291, 249));
    UpdateBackground();

    m_btnStart = new QPushButton(QString::fromUtf8(texts::kStartButton), this);
    m_btnStart->setGeometry(du.Rect(238, 90, 50, 16));
    m_btnStart->setDefault(true);
    m_btnExit = new QPushButton(QString::fromUtf8(texts::kExitButton), this);
    m_btnExit->setGeometry(du.Rect(238, 114, 50, 16));

    m_lbMessages = new QListWidget(this);
    m_lbMessages->setGeometry(du.Rect(40, 91, 186, 26));
    m_lbMessages->setSortingEnabled(false);
    m_lbMessages->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Long lines scroll sideways and show whole in their tooltips.
    m_lbMessages->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_lbMessages->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_lbMessages->setTextElideMode(Qt::ElideNone);
    m_lbMessages->setFocusPolicy(Qt::StrongFocus);
    m_lbMessages->setFrameShape(QFrame::Box);

    m_progress = new QProgressBar(this);
    m_progress->setGeometry(du.Rect(37, 179, 213, 14));
    m_progress->setTextVisible(false);
    // While a run waits on the controller the bar tells how long the step has
    // taken, so that a long erase or format shows it is alive.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &CMendalDlg::ShowStepTime);

    connect(m_btnStart, &QPushButton::clicked, this, &CMendalDlg::OnBnClickedStart);
    connect(m_btnExit, &QPushButton::clicked, this, &CMendalDlg::OnBnClickedExit);
    // The window manager's menu is out of reach; the About entry lives in the
    // window's context menu and on the usual help key.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &CMendalDlg::OnAbout);
    // ... and, where a desktop user looks for it, a small button in the
    // banner's corner, clear of every control.
    m_btnAbout = new QToolButton(this);
    m_btnAbout->setText(QStringLiteral("?"));
    m_btnAbout->setToolTip(QString::fromUtf8(texts::kAboutEntry));
    m_btnAbout->setAccessibleName(QString::fromUtf8(texts::kAboutEntry));
    m_btnAbout->setAutoRaise(true);
    // White on the banner; under the pointer a dark plate keeps it readable.
    m_btnAbout->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; font-weight: bold; border: 1px solid transparent;"
        " border-radius: 3px; background: transparent; }"
        "QToolButton:hover { background: rgba(0, 0, 0, 110); border-color: white; }"
        "QToolButton:pressed { background: rgba(0, 0, 0, 170); }"));
    m_btnAbout->setFocusPolicy(Qt::NoFocus);
    m_btnAbout->setGeometry(du.Rect(274, 3, 14, 12));
    connect(m_btnAbout, &QToolButton::clicked, this, &CMendalDlg::OnAbout);

    DoDataExchange(opening);

    setWindowIcon(m_hIcon);
    m_bDone = 0;
    m_bBusy = false;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
}

CMendalDlg::~CMendalDlg() {
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void CMendalDlg::DoDataExchange(const mendal::Detection& opening) {
    m_driveSeen = opening.found;
    AddLine(QString::fromStdString(opening.text));
    if (!opening.found || opening.drivePath.empty()) return;
    // Which physical drive that is: what a person knows of it, beyond a letter.
    m_drivePath = opening.drivePath;
    m_driveLine = mendal::DescribeDrive(opening.drivePath, mendal::DriveLook::AllDrives);
    AddLine(mendal::WindowLine(mendal::Fill(texts::kDriveNamed, {m_driveLine})));
}

char CMendalDlg::ConfirmedLetter() const {
    // "\\.\E:": the letter before the colon.
    const size_t colon = m_drivePath.rfind(':');
    return colon != std::string::npos && colon > 0 ? m_drivePath[colon - 1] : 0;
}

void CMendalDlg::SetPrivilegedRun(std::optional<mendal::PrivilegedRunOptions> options) {
    m_privileged = std::move(options);
    if (m_privileged && !m_driveSeen && m_lbMessages->count() == 1) {
        AddLine(mendal::WindowLine(texts::kRightsLine));
    }
}

void CMendalDlg::AddLine(const QString& text) {
    auto* item = new QListWidgetItem(text);
    item->setToolTip(text);
    m_lbMessages->addItem(item);
    if (m_bBusy) RestartStepClock();
    m_lbMessages->setCurrentRow(m_lbMessages->count() - 1);
    m_lbMessages->scrollToBottom();
}

void CMendalDlg::UpdateBackground() {
    const qreal dpr = devicePixelRatioF();
    if (!m_background.isNull() && m_background.devicePixelRatio() == dpr) return;
    m_background = mendal::art::MakeBackground(size(), dpr);
}

void CMendalDlg::EnableButtons(bool enable) {
    m_btnStart->setEnabled(enable);
    m_btnExit->setEnabled(enable);
}

void CMendalDlg::SetProgress(int value) {
    m_nProgress = value;
    m_progress->setValue(value);
    if (m_bBusy) RestartStepClock();
}

void CMendalDlg::RestartStepClock() {
    m_stepClock.start();
    ShowStepTime();
}

void CMendalDlg::ShowStepTime() {
    const qint64 seconds = m_stepClock.isValid() ? m_stepClock.elapsed() / 1000 : 0;
    const std::string time = mendal::ElapsedText(seconds).toStdString();
    m_progress->setFormat(QStringLiteral("%p %  ") +
                          mendal::WindowLine(mendal::Fill(texts::kStepElapsed, {time})));
    m_progress->setTextVisible(true);
}

void CMendalDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CMendalDlg::OnBnClickedStart() {
    if (m_bBusy) return;
    const QString drive =
        m_driveLine.empty() ? QString()
                            : mendal::WindowLine(mendal::Fill(texts::kConfirmDrive, {m_driveLine}));
    CStartDialog confirm(this, drive);
    if (confirm.exec() != QDialog::Accepted) return;

    EnableButtons(false);
    m_bDone = 0;
    m_bBusy = true;
    m_nProgress = 0;
    setCursor(Qt::BusyCursor);
    RestartStepClock();
    m_tick->start();
    m_codeBank =
        mendal::LookUpCodeBank(mendal::CodeBankSources::FromProcess(m_options.codeBankRoot));
    mendal::RecoveryOptions options = m_options;
    options.codeBankRoot = m_codeBank.root;
    // The run erases the drive the confirmation named, or none.
    options.driveLetter = ConfirmedLetter();
    // A check after the run, when the settings file asks for one.
    std::string why;
    options.check =
        mendal::CheckFromSettings(mendal::CodeBankSources::FromProcess({}).configHome, &why);
    if (!why.empty()) AddLine(QString::fromStdString(why));
    if (m_privileged) {
        mendal::PrivilegedRunOptions helper = *m_privileged;
        // The helper runs elsewhere, without the user's environment: it gets
        // the folder spelled out.
        helper.check = options.check;
        helper.driveLetter = options.driveLetter;
        helper.codeBankRoot = m_codeBank.root.empty()
                                  ? mendal::CodeBankSources::FromProcess({}).currentDir
                                  : m_codeBank.root;
        m_worker = QThread::create([this, helper] {
            m_outcome = mendal::RunPrivilegedRecovery(*m_report, m_bDone, helper);
        });
    } else {
        m_worker = QThread::create([this, options] {
            // For the run only: signals then let it finish its step, the journal kept.
            mendal::InterruptGuard guard;
            mendal::RecoveryOptions guarded = options;
            guarded.stopRequested = &mendal::InterruptGuard::StopRequested();
            guarded.criticalWindow = &mendal::InterruptGuard::CriticalWindow();
            m_outcome = mendal::RunRecovery(*m_report, m_bDone, guarded);
        });
    }
    // Delivered on this thread after every change the run queued before it.
    connect(m_worker, &QThread::finished, this, &CMendalDlg::OnRunFinished, Qt::QueuedConnection);
    m_worker->start(QThread::NormalPriority);
    // The event loop serves the worker's changes; this thread waits in it
    // without taking a processor.
}

void CMendalDlg::OnRunFinished() {
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
    if (!m_codeBank.found && m_outcome.stoppedAt == mendal::RecoveryStep::GetCodeBankFiles) {
        AddLine(QString::fromStdString(mendal::LookedWhere(m_codeBank)));
    }
    if (const std::string next = mendal::NextStepLine(m_outcome); !next.empty()) {
        AddLine(mendal::WindowLine(next));
    }
    m_tick->stop();
    m_stepClock.invalidate();
    m_progress->setTextVisible(false);
    unsetCursor();
    EnableButtons(true);
    m_bBusy = false;
    emit RunFinished();
    // A run stopped by a signal was asked to end the program, not only the run.
    if (m_outcome.interrupted) done(QDialog::Rejected);
}

void CMendalDlg::RunEndDialog() {
    CEndDialog notice(this);
    notice.setWindowModality(Qt::ApplicationModal);
    notice.show();
    emit EndDialogShown(&notice);
    if (notice.isVisible()) notice.exec();
}

void CMendalDlg::OnBnClickedExit() {
    if (!m_bBusy) QDialog::reject();
}

void CMendalDlg::reject() {
    OnBnClickedExit();
}

// Enter presses the default button; nothing else closes the window as "OK".
void CMendalDlg::accept() {}

void CMendalDlg::closeEvent(QCloseEvent* event) {
    if (m_bBusy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CMendalDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QString::fromUtf8(texts::kAboutEntry), this, &CMendalDlg::OnAbout);
    menu.exec(event->globalPos());
}

void CMendalDlg::paintEvent(QPaintEvent* event) {
    UpdateBackground();
    QPainter p(this);
    p.drawPixmap(0, 0, m_background);
    QDialog::paintEvent(event);
}
