#pragma once
// Messages and questions for the administrator. The core raises its fixed
// texts through this interface and never shows anything itself: the console
// puts them in message boxes, the command-line tool on stderr, and tests record
// them and script the answers, so that no test waits for a human.
//
// Texts are Latin-1, like every text of the store.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The kind of a notice decides its caption and its icon.
enum class NoticeKind : uint8_t { Error, Warning, Information, Question };

// "Error", "Warning", "Information" or "Question".
std::string_view NoticeCaption(NoticeKind kind);

enum class Answer : uint8_t { Ok, Yes, No, Cancel };

// The buttons a question offers.
enum class AnswerSet : uint8_t { YesNo, YesNoCancel, OkCancel };

// Whether the set offers that answer.
bool Offers(AnswerSet answers, Answer answer);

// The answer a question gets when it is dismissed without a choice (Esc, the
// close box): Cancel when offered, otherwise No.
Answer DismissAnswer(AnswerSet answers);

class Notifier {
public:
    virtual ~Notifier() = default;

    // Shows the text under the kind's caption with one OK button.
    virtual void Message(NoticeKind kind, std::string_view text) = 0;

    // Asks and returns one of the answers the set offers. `preferred` is the
    // default button; when the set does not offer it, its first answer is.
    [[nodiscard]] virtual Answer Ask(NoticeKind kind, std::string_view text, AnswerSet answers,
                                     Answer preferred) = 0;

    // As Ask, with a detail below the fixed text that says what each answer
    // does; a notifier that shows no details asks without it.
    [[nodiscard]] virtual Answer AskWithDetail(NoticeKind kind, std::string_view text,
                                               std::string_view detail, AnswerSet answers,
                                               Answer preferred) {
        (void)detail;
        return Ask(kind, text, answers, preferred);
    }
};

// Records every notice and answers questions from a script: the tests' and
// the non-interactive runs' notifier. A question with no scripted answer left,
// or whose scripted answer its buttons do not offer, gets its DismissAnswer and
// is counted as unscripted, so a test can tell an unexpected question from an
// expected one.
class ScriptedNotifier final : public Notifier {
public:
    struct Notice {
        NoticeKind kind = NoticeKind::Information;
        std::string text;
        bool question = false;
        AnswerSet answers = AnswerSet::YesNo; // questions only
        Answer answer = Answer::Ok;           // what the question got
        std::string detail;                   // AskWithDetail's detail
    };

    // The answer to the next question; answers are used in the order queued.
    void QueueAnswer(Answer answer) { script_.push_back(answer); }

    void Message(NoticeKind kind, std::string_view text) override;
    [[nodiscard]] Answer Ask(NoticeKind kind, std::string_view text, AnswerSet answers,
                             Answer preferred) override;
    [[nodiscard]] Answer AskWithDetail(NoticeKind kind, std::string_view text,
                                       std::string_view detail, AnswerSet answers,
                                       Answer preferred) override;

    const std::vector<Notice>& Notices() const { return notices_; }
    // How many notices had exactly this text.
    std::size_t Count(std::string_view text) const;
    std::size_t UnscriptedQuestions() const { return unscripted_; }
    // Scripted answers that no question has taken yet.
    std::size_t PendingAnswers() const { return script_.size(); }
    void Clear();

private:
    std::vector<Notice> notices_;
    std::deque<Answer> script_;
    std::size_t unscripted_ = 0;
};

} // namespace kestrova
