// The window resource: every control's place, size, text, tab position and hint.
#include "app/window/TForm1.h"

namespace tesk {
namespace {

// Tab positions run from 0 to 18 without gap or duplicate over the controls the user can operate.
// Labels leave the argument out and keep -1.
void Place(TControl& c, int left, int top, int width, int height, int tabOrder = -1) {
  c.Left = left;
  c.Top = top;
  c.Width = width;
  c.Height = height;
  c.TabOrder = tabOrder;
}

// Every label is 13 high and differs only in place, width and caption, so a taller caption font
// would need a change here and in the rows below.
void Label(TLabel& l, int left, int top, int width, const char* caption) {
  Place(l, left, top, width, 13);
  l.Caption = caption;
  l.SetColor(TColor::clBtnFace);
}

}  // namespace

// Coordinates are pixels. Most rows end at the same right edge, 361: the message memo at 16 + 345,
// the Exit button at 296 + 65, the priority boxes at 320 + 41.
void TForm1::PlaceControls() {
  // Each label has the same Top as the control it describes, such as 496 here and for StatusMemo,
  // so the two have to be moved together.
  Label(Status, 8, 496, 30, "Status");
  Label(Host, 8, 360, 30, "SMTP");
  Label(From, 8, 392, 23, "From");
  Label(Subj, 192, 360, 21, "Subj");
  Label(lbl_To, 192, 392, 13, "To");
  Label(LblLogFileName, 16, 16, 62, "LogFileName");
  Label(SendPriLbl, 112, 448, 200, "Send email only on Priority equal or above:");
  Label(StayPriLabel, 104, 328, 211, "Remain open only on Priority equal or above:");
  Label(SMSLabel, 16, 424, 26, "SMS:");
  Label(SMSpriLabel, 112, 472, 199, "Send SMS only on Priority equal or above:");
  Label(AwayFileName, 112, 576, 70, "AwayFileName");

  Place(BtnSendMail, 288, 504, 73, 25, 0);
  BtnSendMail.Caption = "Send Email";
  BtnSendMail.SetColor(TColor::clBtnFace);
  BtnSendMail.Hint =
      "Normally, you will use Auto Send. But for testing the email parameters, you can enter your own "
      "text in the memo box above, and click this button to verify email is being sent.";
  Place(EditMailFrom, 48, 392, 137, 21, 1);
  // The control's own name is ordinary content here, not a prompt: it stays in the box until the
  // text is set again.
  EditMailFrom.SetText("EditMailFrom");
  EditMailFrom.Hint = "The address you want the email to come from (usually on the same domain as the SMTP host)";
  Place(EditMailTo, 216, 392, 145, 21, 2);
  EditMailTo.SetText("EditMailTo");
  EditMailTo.Hint = "Where to send the email";
  // Tab order is not reading order: From and To at 392 take 1 and 2, ahead of this upper row at
  // 360 with 3 and 4.
  Place(EditMailHost, 48, 360, 137, 21, 3);
  EditMailHost.SetText("EditMailHost");
  EditMailHost.Hint = "Put in the address of your email providers SMTP server";
  Place(EditMailSubject, 216, 360, 145, 21, 4);
  EditMailSubject.SetText("EditMailSubject");
  EditMailSubject.Hint = "Choose a subject for the email";
  Place(StatusMemo, 48, 496, 217, 41, 5);
  StatusMemo.WordWrap = true;
  // This line goes into the memo's body, so status lines inserted at the top stand above it until
  // the memo is cleared or its text replaced.
  StatusMemo.SetText("StatusMemo");
  StatusMemo.Hint = "Will show any messages occuring from the Email sending procedure";
  Place(MessageMemo, 16, 56, 345, 265, 6);
  MessageMemo.WordWrap = true;
  MessageMemo.VerticalScrollBar = true;
  MessageMemo.FontHeight = 15;
  // A lone LF gives one empty line, so Count() is 1 and TextSize() is 1; an empty string would
  // give no line at all.
  MessageMemo.SetText("\n");
  MessageMemo.Hint =
      "Displays the Tesk System Message. You can also type your own text here. It will be sent with the "
      "email, but won't be saved to the log. Click in here to keep program from auto-closing on \"old\" "
      "message.";
  Place(LogFileName, 88, 16, 185, 21, 7);
  LogFileName.SetText("LogFileName");
  LogFileName.Hint = "Enter the log file name (normally teskvumsgs.log) and any needed path.";
  Place(ExitBtn, 296, 16, 65, 25, 8);
  ExitBtn.Caption = "Exit";
  ExitBtn.SetColor(TColor::clBtnFace);
  Place(CK_autosend, 8, 448, 97, 17, 9);
  CK_autosend.Caption = "Auto Send Email";
  CK_autosend.SetColor(TColor::clBtnFace);
  Place(MinPriEmailEdit, 320, 448, 41, 21, 10);
  // The three priority boxes start with a number instead of their name, since their text stands
  // for a threshold.
  MinPriEmailEdit.SetText("0");
  Place(MatchText, 184, 552, 185, 21, 11);
  MatchText.SetText("MatchText");
  Place(RunExtProg, 48, 552, 129, 17, 12);
  RunExtProg.Caption = "Run Ext Prog if phrase:";
  RunExtProg.SetColor(TColor::clBtnFace);
  Place(TextExtBtn, 8, 552, 33, 25, 13);
  TextExtBtn.Caption = "Test";
  TextExtBtn.SetColor(TColor::clBtnFace);
  Place(MinPriStayEdit, 320, 328, 41, 21, 14);
  MinPriStayEdit.SetText("0");
  Place(SMSMailTo, 48, 424, 145, 21, 15);
  SMSMailTo.SetText("SMSMailTo");
  Place(MinPriSMSEdit, 320, 472, 41, 21, 16);
  MinPriSMSEdit.SetText("0");
  Place(SMSMailTo2, 216, 424, 145, 21, 17);
  SMSMailTo2.SetText("SMSMailTo2");
  // The lowest row ends at 576 + 21 = 597, which has to fit inside the form's outer Height of 638
  // together with the title bar.
  Place(AwayFile, 184, 576, 185, 21, 18);
  AwayFile.SetText("AwayFile");

  // The pointers refer to members of this form, which owns them and cannot be copied, so they hold
  // as long as it lives. The 11 labels come first, then the rest by tab position: AwayFile, tab
  // 18, is at index 29. A control added to the form must be entered here too, or Controls() won't
  // include it.
  controls_ = {&Status,       &Host,
               &From,         &Subj,
               &lbl_To,       &LblLogFileName,
               &SendPriLbl,   &StayPriLabel,
               &SMSLabel,     &SMSpriLabel,
               &AwayFileName, &BtnSendMail,
               &EditMailFrom, &EditMailTo,
               &EditMailHost, &EditMailSubject,
               &StatusMemo,   &MessageMemo,
               &LogFileName,  &ExitBtn,
               &CK_autosend,  &MinPriEmailEdit,
               &MatchText,    &RunExtProg,
               &TextExtBtn,   &MinPriStayEdit,
               &SMSMailTo,    &MinPriSMSEdit,
               &SMSMailTo2,   &AwayFile};
}

}  // namespace tesk
