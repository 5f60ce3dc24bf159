/*
 * Checks the notice helpers, which give the caption for each kind, tell which answers each
 * AnswerSet offers, and pick the answer a dismissed question gets. It also checks
 * ScriptedNotifier, which hands out queued answers in order, records every notice, and counts the
 * questions it had to dismiss.
 */
#include "support/Notifier.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(NotifierTest, CaptionsAndOfferedAnswers) {
    EXPECT_EQ(NoticeCaption(NoticeKind::Error), "Error");
    EXPECT_EQ(NoticeCaption(NoticeKind::Warning), "Warning");
    EXPECT_EQ(NoticeCaption(NoticeKind::Information), "Information");
    EXPECT_EQ(NoticeCaption(NoticeKind::Question), "Question");
    EXPECT_TRUE(Offers(AnswerSet::YesNoCancel, Answer::Cancel));
    EXPECT_FALSE(Offers(AnswerSet::YesNo, Answer::Cancel));
    EXPECT_FALSE(Offers(AnswerSet::OkCancel, Answer::Yes));
    EXPECT_EQ(DismissAnswer(AnswerSet::YesNoCancel), Answer::Cancel);
    EXPECT_EQ(DismissAnswer(AnswerSet::YesNo), Answer::No);
    EXPECT_EQ(DismissAnswer(AnswerSet::OkCancel), Answer::Cancel);
}

TEST(ScriptedNotifierTest, AnswersInOrderAndCountsWhatWasNotScripted) {
    ScriptedNotifier n;
    n.QueueAnswer(Answer::No);
    n.QueueAnswer(Answer::Cancel); // not offered by the second question
    n.Message(NoticeKind::Error, "broken");
    EXPECT_EQ(n.Ask(NoticeKind::Question, "first?", AnswerSet::YesNoCancel, Answer::Yes),
              Answer::No);
    // Cancel is not among Yes/No: the question is dismissed with No and
    // counted; the scripted answer stays for the next question.
    EXPECT_EQ(n.Ask(NoticeKind::Question, "second?", AnswerSet::YesNo, Answer::Yes), Answer::No);
    EXPECT_EQ(n.UnscriptedQuestions(), 1u);
    EXPECT_EQ(n.PendingAnswers(), 1u);
    // The queued Cancel is offered this time, so it is returned.
    EXPECT_EQ(n.Ask(NoticeKind::Warning, "third?", AnswerSet::YesNoCancel, Answer::Yes),
              Answer::Cancel);
    // The queue is now empty, so the question is dismissed with Cancel, the count rises to 2, and
    // the default Yes is never returned.
    EXPECT_EQ(n.Ask(NoticeKind::Warning, "fourth?", AnswerSet::YesNoCancel, Answer::Yes),
              Answer::Cancel);
    EXPECT_EQ(n.UnscriptedQuestions(), 2u);

    // There are five entries: one message and four questions, each recorded even when it was
    // dismissed.
    ASSERT_EQ(n.Notices().size(), 5u);
    EXPECT_FALSE(n.Notices()[0].question);
    EXPECT_EQ(n.Notices()[0].kind, NoticeKind::Error);
    EXPECT_TRUE(n.Notices()[1].question);
    EXPECT_EQ(n.Count("broken"), 1u);
    EXPECT_EQ(n.Count("nothing"), 0u);
    // Clear empties both the notices and the count of unscripted questions.
    n.Clear();
    EXPECT_TRUE(n.Notices().empty());
    EXPECT_EQ(n.UnscriptedQuestions(), 0u);
}

} // namespace
} // namespace kestrova
