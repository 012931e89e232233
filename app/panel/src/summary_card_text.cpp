/*
 * Builds the summary card's lines from the summary map and today's figures, and leaves the wording
 * to SummaryTexts and SessionSummary. Nothing is cached: each getter reads the inputs anew, and a
 * missing numeric key becomes zero through QVariant's conversion.
 */
#include "summary_card_text.h"

#include "summary_texts.h"

#include "quietlume/session/session_summary.h"

namespace quietlume {

namespace {

// An outcome text the parser does not recognise is treated as endedEarly.
SessionOutcome outcomeOf(const QVariantMap &summary)
{
    // This array owns the bytes the string_view points to, so it has to live until the parse is
    // done.
    const QByteArray raw = summary.value(QStringLiteral("outcome")).toString().toUtf8();
    return sessionOutcomeFromRaw(std::string_view(raw.constData(), size_t(raw.size())))
        .value_or(SessionOutcome::endedEarly);
}

}  // namespace

QString SummaryCardText::title() const { return SummaryTexts::title(outcomeOf(m_summary)); }

QString SummaryCardText::focusLine() const
{
    return SummaryTexts::focusPhraseForSeconds(m_summary.value(QStringLiteral("focusSeconds")).toDouble());
}

QString SummaryCardText::pomodoroLine() const
{
    return SummaryTexts::pomodoroLine(m_summary.value(QStringLiteral("cyclesCompleted")).toInt(), m_pomodorosToday);
}

QString SummaryCardText::taskLine() const { return SummaryTexts::taskLine(m_tasksDone); }

QString SummaryCardText::dayLine() const
{
    return SummaryTexts::dayLine(m_focusSecondsToday, m_tasksDoneToday, m_sessionsToday);
}

QString SummaryCardText::closingLine() const
{
    return SessionSummary::narrative(outcomeOf(m_summary), m_summary.value(QStringLiteral("peakEnergy")).toDouble(),
                                     m_summary.value(QStringLiteral("focusSeconds")).toDouble());
}

}  // namespace quietlume
