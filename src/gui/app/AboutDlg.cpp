/*
 * Builds the dialog from its generated form and shows the drawn application icon in it.
 */
#include "gui/app/AboutDlg.h"

#include "gui/app/AppIcon.h"
#include "ui_AboutDlg.h"

namespace quorvel {

namespace {
constexpr int kIconPixels = 32;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutDlg>()) {
  ui_->setupUi(this);
  ui_->iconLabel->setPixmap(AppIcon().pixmap(kIconPixels, kIconPixels));
}

// Defined here, where Ui::AboutDlg is complete, because unique_ptr needs the full type to delete
// it.
CAboutDlg::~CAboutDlg() = default;

}  // namespace quorvel
