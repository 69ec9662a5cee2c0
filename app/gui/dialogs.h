// The small dialogs: About box, confirmation before a run, completion notice.
#pragma once

#include <QDialog>

// A forward declaration is enough, as the header only handles pointers.
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QPushButton* OkButton() const { return ok_; }

  private:
    // Set in the constructor and owned by the dialog as its Qt child, so it must not be deleted or
    // used after the dialog is gone.
    QPushButton* ok_ = nullptr;
};

// Only an Accepted result means go ahead.
class CStartDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CStartDialog(QWidget* parent = nullptr);
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

  private:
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
