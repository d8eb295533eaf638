/*
 * Answers "/ai/suggest" by matching the typed text against keyword patterns. A request passes
 * authentication, then counting, then body checks, and only then reaches the two static matchers,
 * which share no state with it and can be called on their own. The handler registered in the
 * constructor captures this object, so the object must stay alive and in place for as long as the
 * service can call it.
 */
#include "DevTopicSuggestions.h"

#include "core/Json.h"
#include "core/Text.h"

#include <QRegularExpression>

namespace norvash::fake {

namespace {

struct TopicRule {
    const char *topic;
    QRegularExpression keywords;
};

const QList<TopicRule> &topicTable()
{
    // Table order is priority, because topicsFor stops at three. The patterns are static, so they
    // are built once, on first use.
    static const QList<TopicRule> table{
        {"academic", QRegularExpression(QStringLiteral("성적|공부|시험|숙제|학습"))},
        {"peer", QRegularExpression(QStringLiteral("친구|다툼|교우|따돌림"))},
        {"career", QRegularExpression(QStringLiteral("진로|꿈|진학"))},
        {"emotion", QRegularExpression(QStringLiteral("불안|우울|걱정|스트레스"))},
        {"family", QRegularExpression(QStringLiteral("가정|이혼|형제"))},
        {"health", QRegularExpression(QStringLiteral("건강|병원|결석|지각"))},
    };
    return table;
}

FakeResponse refused(const char *code, const QString &message)
{
    return FakeResponse::json(422, Json{{"code", code}, {"message", message.toStdString()}, {"retryable", false}});
}

} // namespace

DevTopicSuggestions::DevTopicSuggestions(FakeService &service, Authenticate authenticate)
    : m_authenticate(std::move(authenticate))
{
    service.on("POST", QStringLiteral("/ai/suggest"), [this](const FakeRequest &r) { return suggest(r); });
}

QStringList DevTopicSuggestions::topicsFor(const QString &text)
{
    // Each rule adds its topic at most once, however many of its keywords appear. A text with
    // "성적", "친구", "진로" and "불안" gives academic, peer and career; emotion is never tested.
    QStringList topics;
    for (const TopicRule &rule : topicTable()) {
        if (topics.size() == 3)
            break;
        if (rule.keywords.match(text).hasMatch())
            topics.append(QString::fromLatin1(rule.topic));
    }
    if (topics.isEmpty())
        topics.append(QStringLiteral("etc"));
    return topics;
}

QString DevTopicSuggestions::counselKindFor(const QString &text)
{
    static const QRegularExpression parent(QStringLiteral("어머니|아버지|학부모"));
    return parent.match(text).hasMatch() ? QStringLiteral("parent") : QStringLiteral("student");
}

FakeResponse DevTopicSuggestions::suggest(const FakeRequest &request)
{
    const auto userId = m_authenticate(request);
    if (!userId)
        return FakeResponse::json(401, Json{{"code", "unauthorized"},
                                            {"message", "로그인이 풀렸어요. 다시 로그인해 주세요."},
                                            {"retryable", false}});
    // Counted after authentication but before the body is checked, so a request refused with 422
    // still counts and one refused with 401 does not.
    m_calls[*userId] += 1;
    const auto body = json::tryParse(request.body);
    // The order matters: at("text") is reached only once the body is known to be an object holding
    // that key.
    if (!body || !body->is_object() || !body->contains("text") || !body->at("text").is_string())
        return refused("validation_error", QStringLiteral("입력 내용을 확인해 주세요."));
    const QString text = QString::fromStdString(body->at("text").get<std::string>());
    // Trimming only decides blankness; the matchers get the text as typed.
    if (text::trim(text).isEmpty())
        return refused("empty_text", QStringLiteral("상담 내용을 입력해 주세요."));
    Json topics = Json::array();
    for (const QString &topic : topicsFor(text))
        topics.push_back(topic.toStdString());
    return FakeResponse::json(200, Json{{"suggested_topics", topics},
                                        {"counsel_kind", counselKindFor(text).toStdString()}});
}

} // namespace norvash::fake
