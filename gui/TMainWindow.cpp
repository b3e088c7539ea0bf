#include "gui/TMainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <exception>

#include "gui/ControlColor.h"
#include "gui/LocaleText.h"
#include "gui/TMemoView.h"

namespace tesk {
namespace {

QFont FontOfHeight(const QFont& base, int pixels) {
  QFont font = base;
  font.setPixelSize(pixels);
  return font;
}

// Boxes show CR LF line breaks as one break.
std::string WithPlainLineBreaks(std::string text) {
  std::erase(text, '\r');
  return text;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretchFirst = false) {
  auto* row = new QHBoxLayout;
  if (stretchFirst) row->addStretch(1);
  for (QWidget* w : widgets) row->addWidget(w);
  return row;
}

}  // namespace

TMainWindow::TMainWindow(const TCmdLin& commandLine, const std::string& settingsFileName)
    : form_(std::make_unique<TForm1>(static_cast<TFormHost&>(*this), commandLine, settingsFileName)) {
  setObjectName("Form1");
  setWindowTitle(ToDisplayText(form_->Caption()));
  form_->OnViewChange = [this] { setWindowTitle(ToDisplayText(form_->Caption())); };
  MakeWidgets();
  ArrangeWidgets();
  ChainTabOrder();
  move(form_->Left, form_->Top);
  resize(form_->Width, form_->Height);

  // The timer runs from the window's creation, so the start-up sequence counts towards the
  // first tick.
  timer_.setObjectName("Timer1");
  timer_.setParent(this);
  timer_.setInterval(form_->Timer1.Interval);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Forward([this] { form_->Timer1.Fire(); }); });
  timer_.start();
}

void TMainWindow::QueueStart() {
  if (start_ != TStart::Pending) return;
  start_ = TStart::Queued;
  QTimer::singleShot(0, this, [this] {
    if (start_ == TStart::Queued) Start();
  });
}

void TMainWindow::Start() {
  start_ = TStart::Running;
  Forward([this] { form_->FormCreate(); });
  start_ = TStart::Done;
  if (activatePending_) {
    activatePending_ = false;
    Forward([this] { form_->Activate(); });
  }
  if (OnStarted) OnStarted();
}

// The timer, a member, leaves its parent as it goes; the form goes before the widgets that
// observe it.
TMainWindow::~TMainWindow() = default;

void TMainWindow::MakeWidgets() {
  for (TControl* control : form_->Controls()) {
    QWidget* widget = MakeWidget(*control);
    widget->setObjectName(QString::fromStdString(control->Name));
    widget->setFont(FontOfHeight(font(), control->FontHeight));
    if (!control->Hint.empty()) widget->setToolTip(ToDisplayText(control->Hint));
    if (control->TabOrder < 0) widget->setFocusPolicy(Qt::NoFocus);
    widgets_[control] = widget;
  }
}

QWidget* TMainWindow::MakeWidget(TControl& control) {
  switch (control.Kind) {
    case TControlKind::Label: {
      auto* label = new QLabel(ToDisplayText(static_cast<TLabel&>(control).Caption), this);
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case TControlKind::Button: {
      auto& button = static_cast<TButton&>(control);
      auto* widget = new QPushButton(ToDisplayText(button.Caption), this);
      widget->setMinimumWidth(button.Width);
      QObject::connect(widget, &QPushButton::clicked, this,
                       [this, &button] { Forward([&button] { button.Click(); }); });
      return widget;
    }
    case TControlKind::Edit: {
      auto& edit = static_cast<TEdit&>(control);
      auto* widget = new QLineEdit(ToDisplayText(edit.Text()), this);
      // textEdited: typing, pasting, undo; never the program's own setText.
      QObject::connect(widget, &QLineEdit::textEdited, this, [this, &edit](const QString& text) {
        Forward([&edit, &text] { edit.SetText(ToModelText(text)); });
      });
      edit.OnViewChange = [&edit, widget] {
        const QString text = ToDisplayText(edit.Text());
        // The user's own typing comes back unchanged and keeps its cursor; a text the program
        // writes shows from its start.
        if (widget->text() != text) {
          widget->setText(text);
          widget->setCursorPosition(0);
        }
        ApplyControlColor(*widget, edit.Color());
      };
      ApplyControlColor(*widget, edit.Color());
      return widget;
    }
    case TControlKind::CheckBox: {
      auto& box = static_cast<TCheckBox&>(control);
      auto* widget = new QCheckBox(ToDisplayText(box.Caption), this);
      widget->setChecked(box.Checked());
      // clicked: the user's toggle (mouse or space bar), never setChecked.
      QObject::connect(widget, &QCheckBox::clicked, this,
                       [this, &box](bool checked) { Forward([&box, checked] { box.SetChecked(checked); }); });
      box.OnViewChange = [&box, widget] { widget->setChecked(box.Checked()); };
      return widget;
    }
    case TControlKind::Memo: {
      auto& memo = static_cast<TMemo&>(control);
      auto* widget = new TMemoView(memo, this);
      widget->OnUserClick = [this, &memo] { Forward([&memo] { memo.Click(); }); };
      memos_.push_back(widget);
      return widget;
    }
  }
  return nullptr;
}

// The rows of the window from top to bottom, in four columns where the model's controls line
// up: short labels, the left text boxes, the right-hand labels, the right text boxes. Extra
// room goes to MessageMemo; the text boxes share extra width.
void TMainWindow::ArrangeWidgets() {
  TForm1& f = *form_;
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  int row = 0;
  grid->addLayout(Row({Widget(f.LblLogFileName), Widget(f.LogFileName), Widget(f.ExitBtn)}), row++, 0, 1, 4);
  grid->addWidget(Widget(f.MessageMemo), row, 0, 1, 4);
  grid->setRowStretch(row++, 1);
  grid->addLayout(Row({Widget(f.StayPriLabel), Widget(f.MinPriStayEdit)}, true), row++, 0, 1, 4);
  grid->addWidget(Widget(f.Host), row, 0);
  grid->addWidget(Widget(f.EditMailHost), row, 1);
  grid->addWidget(Widget(f.Subj), row, 2);
  grid->addWidget(Widget(f.EditMailSubject), row++, 3);
  grid->addWidget(Widget(f.From), row, 0);
  grid->addWidget(Widget(f.EditMailFrom), row, 1);
  grid->addWidget(Widget(f.lbl_To), row, 2);
  grid->addWidget(Widget(f.EditMailTo), row++, 3);
  grid->addWidget(Widget(f.SMSLabel), row, 0);
  grid->addWidget(Widget(f.SMSMailTo), row, 1);
  grid->addWidget(Widget(f.SMSMailTo2), row++, 3);
  QHBoxLayout* emailRow = Row({Widget(f.CK_autosend)});
  emailRow->addStretch(1);
  emailRow->addWidget(Widget(f.SendPriLbl));
  emailRow->addWidget(Widget(f.MinPriEmailEdit));
  grid->addLayout(emailRow, row++, 0, 1, 4);
  grid->addLayout(Row({Widget(f.SMSpriLabel), Widget(f.MinPriSMSEdit)}, true), row++, 0, 1, 4);
  grid->addWidget(Widget(f.Status), row, 0, Qt::AlignTop);
  grid->addWidget(Widget(f.StatusMemo), row, 1, 1, 2);
  grid->addWidget(Widget(f.BtnSendMail), row++, 3, Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(Widget(f.TextExtBtn), row, 0);
  grid->addWidget(Widget(f.RunExtProg), row, 1);
  grid->addWidget(Widget(f.MatchText), row++, 2, 1, 2);
  grid->addWidget(Widget(f.AwayFileName), row, 1, Qt::AlignRight);
  grid->addWidget(Widget(f.AwayFile), row++, 2, 1, 2);

  for (const TEdit* box : {&f.MinPriStayEdit, &f.MinPriEmailEdit, &f.MinPriSMSEdit})
    Widget(*box)->setFixedWidth(box->Width);
  // StatusMemo keeps its small height but always shows three lines.
  QWidget* status = Widget(f.StatusMemo);
  const int threeLines = 3 * status->fontMetrics().lineSpacing() + 12;
  status->setFixedHeight(std::max(f.StatusMemo.Height, threeLines));
  QWidget* messages = Widget(f.MessageMemo);
  messages->setMinimumHeight(6 * messages->fontMetrics().lineSpacing());
}

void TMainWindow::ChainTabOrder() {
  std::vector<const TControl*> focusable;
  for (const TControl* control : form_->Controls())
    if (control->TabOrder >= 0) focusable.push_back(control);
  std::sort(focusable.begin(), focusable.end(),
            [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
  for (std::size_t i = 1; i < focusable.size(); ++i) setTabOrder(Widget(*focusable[i - 1]), Widget(*focusable[i]));
}

void TMainWindow::Forward(const std::function<void()>& action) {
  if (closing_) return;
  if (start_ == TStart::Pending || start_ == TStart::Queued) Start();
  if (closing_) return;  // the start-up sequence closed the window
  try {
    for (TMemoView* memo : memos_) memo->Flush();
    action();
  } catch (const std::exception& e) {
    // What no handler caught goes to the standard error box, and the run goes on.
    ShowException(e.what());
  }
  RenderMemos();
}

void TMainWindow::RenderMemos() {
  for (TMemoView* memo : memos_) memo->Render();
}

bool TMainWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    if (start_ == TStart::Done) {
      Forward([this] { form_->Activate(); });
    } else {
      activatePending_ = true;
      QueueStart();
    }
  }
  const bool handled = QWidget::event(event);
  // Queued behind the first paint, so the painted window reaches the screen before the log
  // is read.
  if (event->type() == QEvent::Paint) QueueStart();
  return handled;
}

// A close by the title bar or the window manager. A close the model asked for (CloseWindow)
// has already run FormClose and passes.
void TMainWindow::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    Forward([this] { form_->TryClose(); });
  }
  if (closing_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TMainWindow::MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) {
  ShowBox(icon == TMsgIcon::Exclamation ? QMessageBox::Warning
          : icon == TMsgIcon::Error     ? QMessageBox::Critical
                                        : QMessageBox::NoIcon,
          caption, text);
}

void TMainWindow::ShowException(const std::string& text) { ShowBox(QMessageBox::Critical, ApplicationTitle, text); }

void TMainWindow::ShowBox(QMessageBox::Icon icon, const std::string& caption, const std::string& text) {
  RenderMemos();  // the status line written before the box shows behind it
  QMessageBox box(icon, ToDisplayText(caption), ToDisplayText(WithPlainLineBreaks(text)), QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);  // a log or file name is never markup
  box.exec();
}

void TMainWindow::CloseWindow() {
  closing_ = true;
  timer_.stop();
  close();  // inside closeEvent this does nothing, and closeEvent accepts
}

}  // namespace tesk
