/*
 * Shows one slot draft read-only, filled by a single fetch. The constructor puts up a spinner and
 * launches _load, which empties the layout once the fetch ends and then puts in either an error
 * text or the content built by _show. The layout is what these steps share: it holds the spinner
 * first and the result afterwards. The widget may be destroyed during the fetch, so _load tests a
 * QPointer before touching it.
 */
#include "desktop/students/slots/RecordSlotDetailStandIn.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "ui/CircularSpinner.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash {

namespace {

// Builds one headed block with a text widget per sentence. The box has no parent yet; the layout
// it is added to takes it over. An output without a byte count gets no length line.
QWidget *standInOutput(const QString &heading, const OutputDto &output)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(koreanWordText(heading, TextRole::itemTitle, 600));
    for (const OutputSentenceDto &sentence : output.sentences)
        column->addWidget(new KoreanWordText(sentence.text, TextRole::reading));
    if (output.byteCount)
        column->addWidget(koreanWordText(recordSlotLengthLabel(*output.byteCount, output.limitBytes), TextRole::caption,
                                         std::nullopt, tokens::muted));
    return box;
}

} // namespace

RecordSlotDetailStandIn::RecordSlotDetailStandIn(ApiClient &client, QString draftId, QWidget *parent)
    : QWidget(parent)
    , m_client(&client)
    , m_draftId(std::move(draftId))
{
    setObjectName(QStringLiteral("record-slot-detail"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new CircularSpinner(24, 2.5, QColor::fromRgba(tokens::muted));
    m_layout->addWidget(spinner, 0, Qt::AlignCenter);
    launchDetached(_load(), QStringLiteral("record slot detail"));
}

QCoro::Task<> RecordSlotDetailStandIn::_load()
{
    QPointer<RecordSlotDetailStandIn> self(this);
    std::optional<RecordSlotDetailDto> detail;
    std::exception_ptr failure;
    try {
        auto fetching = m_client->fetchRecordSlot(m_draftId);
        detail = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    // This must come before the first use of m_layout, which is gone if the widget was destroyed
    // during the wait.
    if (!self)
        co_return;
    // takeAt only detaches an item from the layout, so the spinner widget and its layout item are
    // deleted separately.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (failure) {
        auto *error = koreanWordText(recordSlotErrorMessage(failure), TextRole::body, std::nullopt, tokens::error);
        error->setObjectName(QStringLiteral("record-slot-detail-error"));
        m_layout->addWidget(error);
        m_layout->addStretch(1);
        co_return;
    }
    // Without a failure the assignment in the try block has completed, so detail holds a value
    // here.
    _show(*detail);
}

void RecordSlotDetailStandIn::_show(const RecordSlotDetailDto &detail)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    if (detail.current)
        column->addWidget(standInOutput(QStringLiteral("현재 초안"), *detail.current));
    if (detail.proposal)
        column->addWidget(standInOutput(QStringLiteral("새 제안"), *detail.proposal));
    if (!detail.current && !detail.proposal)
        column->addWidget(koreanWordText(QStringLiteral("아직 초안이 없어요."), TextRole::bodyMuted));
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    m_layout->addWidget(scroll);
}

} // namespace norvash
