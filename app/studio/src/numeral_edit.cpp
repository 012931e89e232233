#include "numeral_edit.h"

#include "numeral_rules.h"

namespace quietlume {

NumeralEdit::NumeralEdit(Read read, Write write, int minimum, int maximum, bool pad, QObject *parent)
    : QObject(parent)
    , m_read(std::move(read))
    , m_write(std::move(write))
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_pad(pad)
    , m_text(numeral::formatted(m_read(), pad))
{}

void NumeralEdit::setText(const QString &text)
{
    // The view's own field already holds `text`; when the filter changed it, the
    // view must be told even if the kept text equals the previous one.
    show(numeral::filtered(text), numeral::filtered(text) != text);
}

void NumeralEdit::setFocused(bool focused)
{
    if (m_focused == focused) return;
    m_focused = focused;
    emit focusedChanged();
    if (!focused) commit();
}

void NumeralEdit::commit()
{
    m_write(numeral::committed(m_text, m_read(), m_minimum, m_maximum));
    show(numeral::formatted(m_read(), m_pad));
}

void NumeralEdit::valueChanged()
{
    if (!m_focused) show(numeral::formatted(m_read(), m_pad));
}

void NumeralEdit::discardTyping() { show(numeral::formatted(m_read(), m_pad)); }

void NumeralEdit::commitTyping()
{
    if (m_focused) commit();
}

void NumeralEdit::show(const QString &text, bool force)
{
    if (text == m_text && !force) return;
    m_text = text;
    emit textChanged();
}

}  // namespace quietlume
