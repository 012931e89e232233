#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quietlume {

// One numeral field's editing state. The user types freely (the text is only
// filtered); the bound number changes only when the field commits, on Return or
// when it loses focus. The owner reads and writes the number through two
// functions and tells the edit when the number changed underneath it.
class NumeralEdit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the studio for each of its number fields")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool focused READ focused WRITE setFocused NOTIFY focusedChanged)
    Q_PROPERTY(int minimum READ minimum CONSTANT)
    Q_PROPERTY(int maximum READ maximum CONSTANT)

public:
    using Read = std::function<int()>;
    using Write = std::function<void(int)>;

    NumeralEdit(Read read, Write write, int minimum, int maximum, bool pad, QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool focused() const { return m_focused; }
    // Losing focus commits; gaining it changes nothing.
    void setFocused(bool focused);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }

    // Parses, clamps, writes (also an unchanged number) and shows the number again.
    Q_INVOKABLE void commit();

    // The owner's number changed: an idle field shows it, a field being typed in
    // keeps the user's text.
    void valueChanged();
    // Whatever was typed is dropped and the number shown again, focused or not.
    void discardTyping();
    // A field being typed in commits now; an idle one has nothing to commit.
    void commitTyping();

signals:
    void textChanged();
    void focusedChanged();

private:
    void show(const QString &text, bool force = false);

    Read m_read;
    Write m_write;
    int m_minimum;
    int m_maximum;
    bool m_pad;
    QString m_text;
    bool m_focused = false;
};

}  // namespace quietlume
