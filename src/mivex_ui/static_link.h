// The model of a link control. Three kinds: a target link opens a document,
// program or address through the desktop opener (help articles, the trace
// file, the estimation report, the reports server), on a worker thread, and
// becomes visited when that worked, or beeps and stays unvisited when not;
// a text link copies its stored text into another control (the diagnostics
// rows' "Help"); a plain link reports its click to its page (the review
// page's "edit" links). A log-file link also follows the tracer's current
// file: every 60 seconds of the wizard clock it takes the new path.
#pragma once

#include <string>

#include "platform/hresult.h"

class PageModel;

class StaticLink {
 public:
  enum class Kind { kPlain, kTarget, kText };
  static constexpr uint64_t kRefreshPeriodMs = 60000;

  StaticLink(PageModel* page, int id) : page_(page), id_(id) {}
  ~StaticLink();
  StaticLink(const StaticLink&) = delete;
  StaticLink& operator=(const StaticLink&) = delete;

  // A target link (an empty target opens the control's own text).
  void SetTarget(const std::u16string& target);
  void SetParameters(const std::u16string& parameters) { parameters_ = parameters; }
  // A text link: its click shows the text in the receiving control.
  void SetTextTarget(const std::u16string& text, int receiving_id);
  // Starts the 60-second refresh unless it runs already.
  void StartRefreshTimer();

  // The click (UI thread).
  void Click();
  // The refresh: the tracer's current file path becomes the parameters and
  // the shown text when it changed, and the link unvisited.
  void OnTimer();
  // The opener's answer, on the UI thread.
  void OnOpened(HRESULT result);

  Kind kind() const { return kind_; }
  int id() const { return id_; }
  bool visited() const { return visited_; }
  bool opening() const { return opening_; }
  const std::u16string& target() const { return target_; }
  const std::u16string& parameters() const { return parameters_; }
  const std::u16string& text() const { return text_; }

 private:
  PageModel* page_;
  int id_;
  Kind kind_ = Kind::kPlain;
  std::u16string target_;
  std::u16string parameters_;
  std::u16string text_;
  int receiving_id_ = 0;
  bool visited_ = false;
  bool opening_ = false;
  bool timer_ = false;
};

// Makes the control a link that opens the tracer's current file (shown in
// *shown), following it when the tracer rolls over.
void MakeTraceFileLink(PageModel* page, int id, std::u16string* shown);
// Makes the control a link to a help article of the help site.
void MakeHelpLink(PageModel* page, int id, const char16_t* article);
