// Message boxes with an OK button, and yes/no questions, behind an interface: the application shows
// QMessageBox, tests record what would have been shown instead of blocking in a modal loop.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace quorvel {

enum class BoxIcon { None, Information, Warning, Error };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows 'text' with an OK button and returns when the user has closed it.
  virtual void Show(QWidget* parent, const QString& text, BoxIcon icon = BoxIcon::Warning) = 0;
  // Asks 'question' with Yes and No; true for Yes.
  virtual bool Ask(QWidget* parent, const QString& question) = 0;
};

// Modal QMessageBox with the application name as caption.
class QtMessageBoxes final : public MessageBoxes {
 public:
  void Show(QWidget* parent, const QString& text, BoxIcon icon = BoxIcon::Warning) override;
  bool Ask(QWidget* parent, const QString& question) override;
};

// Keeps every text in order; shows nothing. Questions are recorded and answered with 'answer'.
class RecordingMessageBoxes final : public MessageBoxes {
 public:
  void Show(QWidget*, const QString& text, BoxIcon icon = BoxIcon::Warning) override {
    texts.append(text);
    lastIcon = icon;
  }
  bool Ask(QWidget*, const QString& question) override {
    questions.append(question);
    return answer;
  }
  QStringList texts;
  BoxIcon lastIcon = BoxIcon::None;
  QStringList questions;
  bool answer = false;
};

}  // namespace quorvel
