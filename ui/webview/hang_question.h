// HangQuestion: the native question put to the user when the page has not answered for a
// while: wait for it, or load the main page again in a new web process. From outside, a page
// that lays out a huge entry and one whose script never ends look the same, so the user
// decides; the program never ends a page by itself.
//
// The question is not modal: the window stays usable (it is drawn, moved, resized and closed
// as ever), only the page inside it does not answer. Escape and closing the question count as
// waiting, the safe answer. The shell withdraws a question the page made moot by answering.
//
// Thread safety: main thread only. The parent window must outlive the question.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace quillory::shell {

class HangQuestion {
 public:
  enum class Answer { kWait, kReload };
  using Answered = std::function<void(Answer)>;

  // The texts the user reads: a headline, what may be going on, and the two choices.
  static constexpr char kHeadline[] = "页面长时间没有响应";
  static constexpr char kExplanation[] =
      "可能是某个词典词条的内容很多，还在排版；也可能是它的脚本陷入了死循环。"
      "可以继续等待，也可以重新载入界面（不会再打开这个词条）。";
  // With their keys: Alt+W and Alt+R (Return, Escape and closing the question also wait).
  static constexpr char kWaitLabel[] = "等待(_W)";
  static constexpr char kReloadLabel[] = "重新载入界面(_R)";

  // The question is titled like the window; answered runs on the main thread, once per
  // question the user answers.
  HangQuestion(GtkWindow* parent, std::string title, Answered answered);
  ~HangQuestion();
  HangQuestion(const HangQuestion&) = delete;
  HangQuestion& operator=(const HangQuestion&) = delete;

  // Shows the question; nothing when it is shown already.
  void ask();
  // Takes the question away unanswered; nothing when none is shown.
  void withdraw();
  bool shown() const { return dialog_ != nullptr; }

 private:
  static void on_response(GtkDialog* dialog, gint response, gpointer data);

  GtkWindow* parent_;
  std::string title_;
  Answered answered_;
  GtkWidget* dialog_ = nullptr;  // the question shown, owned by GTK
};

}  // namespace quillory::shell
