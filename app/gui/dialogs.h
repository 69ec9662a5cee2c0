// The small dialogs: About box, confirmation before a run, completion notice.
#pragma once

#include <QDialog>

class QLabel;
// A forward declaration is enough, as the header only handles pointers.
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QPushButton* OkButton() const { return ok_; }

  private:
    QPushButton* ok_ = nullptr;
};

class CStartDialog : public QDialog {
    Q_OBJECT
  public:
    // `drive`: the line that names the drive the run erases (none: not known).
    explicit CStartDialog(QWidget* parent = nullptr, const QString& drive = {});
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* DriveLabel() const { return drive_; }

  private:
    QLabel* drive_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

class CEndDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CEndDialog(QWidget* parent = nullptr);
    QPushButton* OkButton() const { return ok_; }

  private:
    QPushButton* ok_ = nullptr;
};
