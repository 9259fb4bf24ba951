// Message boxes with an OK button, and yes/no questions, behind an interface: the application shows
// QMessageBox, tests record what would have been shown instead of blocking in a modal loop.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace quorvel {

enum class BoxIcon { None, Information, Warning, Error };

// The answers to a question before something unsaved would be lost, as document programs ask it.
enum class SaveAnswer { Save, Discard, Cancel };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows 'text' with an OK button and returns when the user has closed it.
  virtual void Show(QWidget* parent, const QString& text, BoxIcon icon = BoxIcon::Warning) = 0;
  // Asks 'question' with Yes and No; true for Yes.
  virtual bool Ask(QWidget* parent, const QString& question) = 0;
  // Asks 'question' with "Speichern", "Verwerfen" and "Abbrechen" (Escape cancels). Test doubles
  // that never meet the question answer as if it had not been asked.
  virtual SaveAnswer AskSave(QWidget* /*parent*/, const QString& /*question*/) {
    return SaveAnswer::Discard;
  }
};

// Modal QMessageBox with the application name as caption.
class QtMessageBoxes final : public MessageBoxes {
 public:
  void Show(QWidget* parent, const QString& text, BoxIcon icon = BoxIcon::Warning) override;
  bool Ask(QWidget* parent, const QString& question) override;
  SaveAnswer AskSave(QWidget* parent, const QString& question) override;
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
  // Discard by default: a test that closes a recording window goes on as if nothing was asked.
  SaveAnswer AskSave(QWidget*, const QString& question) override {
    saveQuestions.append(question);
    return saveAnswer;
  }
  QStringList texts;
  BoxIcon lastIcon = BoxIcon::None;
  QStringList questions;
  bool answer = false;
  QStringList saveQuestions;
  SaveAnswer saveAnswer = SaveAnswer::Discard;
};

}  // namespace quorvel
