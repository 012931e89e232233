/*
 * Builds the text of the guide as nested QVariant data. cards() returns a list of maps, each with
 * a title, a subtitle and rows, and every row is a map whose "kind" tells which other keys it
 * carries. The small helpers above cards() are where those keys are spelled, so the long text
 * below them holds only wording. The filter descriptions are fetched from studio_texts, while the
 * rest of the copy is written here. Nothing is stored between calls: each call builds the whole
 * list again.
 */
#include "guide_copy.h"

#include "studio_texts.h"

#include <QVariantMap>

namespace quietlume {
namespace {

// A plain paragraph. Keys and kinds are ordinary strings that the compiler can't check, so whoever
// renames one must also change the code that reads these maps; a mismatch would show only at run
// time, as a missing value.
QVariantMap line(const QString &text) { return {{"kind", "line"}, {"text", text}}; }

// A term followed by text that carries its sentence on: "Click the bar" goes with "to open the
// panel." That is why most of these texts begin in lower case. Neither string holds the space
// between them, so whatever displays the row has to add it.
QVariantMap named(const QString &term, const QString &text)
{
    // A QVariantMap sorts by key, so the order written here has no effect; the parts are found by
    // name, not by position.
    return {{"kind", "named"}, {"term", term}, {"text", text}};
}

// A sample of something the user could type. It has the same keys as a plain line, so "kind" is
// all that sets it apart, and the text carries no quotation marks of its own.
QVariantMap example(const QString &text) { return {{"kind", "example"}, {"text", text}}; }

// Also shaped like a plain line and told apart by "kind" alone. It is used for statements about
// what the app will not do, such as riffling never changing the sound, so the wording has to stay
// true when that behaviour is altered.
QVariantMap rule(const QString &text) { return {{"kind", "rule"}, {"text", text}}; }

// The one row that holds a list: its content is under "items" and it has no "text", so code that
// reads "text" from every row gets an empty value here. Labels and explanations come from
// studio_texts, so a change of wording there reaches the guide without an edit in this function.
QVariantMap filterList()
{
    // Filled in the order of kAllStimuli, which is therefore also the order of the entries in the
    // guide.
    QVariantList items;
    // A stimulus added to kAllStimuli gets its entry here by itself, but the lines around this
    // list in cards() say "Three things" and "Turn all three off" as fixed text and would have to
    // be changed by hand. The colon is added here and is not part of the label, so a label that
    // brought its own would end in two.
    for (Stimulus stimulus : kAllStimuli)
        items.append(QVariantMap{{"term", studio_texts::filterLabel(stimulus) + QLatin1Char(':')},
                                 {"text", studio_texts::filterExplanation(stimulus)}});
    // The entries inside "items" carry only "term" and "text", without a "kind" of their own; the
    // kind belongs to the row as a whole.
    return {{"kind", "filters"}, {"items", items}};
}

// One card of the guide. `rows` takes the maps made by the helpers above in the order they are
// given, and different kinds may be mixed freely, since each row names its own. The card itself
// has no "kind": the list from cards() holds nothing but cards.
QVariantMap card(const QString &title, const QString &subtitle, const QVariantList &rows)
{
    // The list of rows is stored as a single value under "rows", so a reader gets it back as a
    // nested list and not as further keys of the card.
    return {{"title", title}, {"subtitle", subtitle}, {"rows", rows}};
}

}  // namespace

// The copy states facts that are decided elsewhere in the app: the Ctrl+, shortcut, the ten
// minutes between whispers, the ten seconds of sound kept with a preset, the count that starts
// again at midnight. Nothing ties these sentences to the code behind them, so a change in
// behaviour needs a matching edit here.
QVariantList GuideCopy::cards()
{
    // Long texts are split into adjacent literals that the compiler joins with nothing between
    // them, so each piece but the last must end in its own space: without it, "drop the needle "
    // and "and start" would run together as "needleand". Quotation marks inside a text are
    // escaped. Characters such as ↑ and · need the source to be saved and compiled as UTF-8,
    // because QString reads narrow literals that way.
    return {
        card("The record", "The one control.",
             {named("The record",
                    "in the middle of the panel is the whole transport. Click it to drop the needle "
                    "and start the music; click it again to lift it and stop."),
              line("How fast it spins is not decoration. It is the music's energy, read straight off the engine. "
                   "A record turning quickly is a room that has picked up; a slow one is a room settling. There is "
                   "no meter anywhere else, because this is the meter.")}),
        card("The bar", "What sits at the top of the screen all day.",
             {line("Collapsed, the bar carries four things: a small turning record, the time left in the current "
                   "block, a pip for each cycle in the session, and the name of what's playing, the prompt you "
                   "typed or the preset you saved. While the app is resting, that last slot says so instead."),
              line("Move the cursor over it and the bar widens a little. That's a peek, not a menu. It is the "
                   "notch noticing you before you've asked it for anything."),
              named("Click the bar",
                    "to open the panel. ESC closes it, and so does a click anywhere that isn't a "
                    "control. There is no close button.")}),
        card("Prompting", "Asking for a sound, in your own words.",
             {line("The box at the bottom of the panel takes one sound, described in comma-separated pieces, "
                   "instruments and feel, not three different songs."),
              example("warm rhodes trio, brushed drums, tape hiss"),
              line("A prompt sets the song. Everything the music does after that is the same song breathing: the "
                   "reactive filters move density, rhythm and brightness within it, and never swap it for another. "
                   "Only you change the song, by prompting again, or by tapping a preset."),
              named("Press ↑ in the box", "to walk back through what you've asked for before, most recent first."),
              line("There is a genre guard. Prompts that lean vocal-heavy, or ask for material the engine handles "
                   "badly, get turned down with one line in the panel saying why. The output must never attempt "
                   "vocals. A voice you didn't hire is a voice you end up listening to instead of working.")}),
        card("Presets", "Sounds you've kept, and the crate you keep them in.",
             {line("The row in the middle of the panel is a CRATE. One sleeve is in hand, the sound that's playing, "
                   "and the rest are behind it. Put the cursor on the row and the crate opens."),
              named("Riffle it sideways",
                    "with a horizontal two-finger swipe. A plain up-and-down scroll works "
                    "too: while the cursor is on the row we turn it sideways for you, so "
                    "scrolling down goes deeper into the crate. Shift+scroll, the desktop's "
                    "own way of saying horizontal, does the same thing."),
              rule("Riffling never changes the sound. Looking costs nothing; only a click on a sleeve puts it on, "
                   "and in an open crate any sleeve you can see will do. Left alone for a few seconds the crate "
                   "drifts back to whatever is actually playing."),
              named("The \"+\" pill at the start of the row",
                    "saves the sound you're in. It keeps the recipe and about ten seconds of the actual sound, so "
                    "what comes back is the take you liked rather than a fresh guess at the same words."),
              line("Putting a sleeve on rides the same crossfade a prompt does. The studio's Presets card is where "
                   "you remove one.")}),
        card("Sessions", "Focus, break, repeat, in your own numbers.",
             {line("A session is a focus block, then a break, then another focus block, round and round in the "
                   "shape you chose, for as long as you sit. It has no set length and no end of its own: it runs "
                   "until you end it, or until your deadline calls it."),
              line("The panel counts what you've done rather than what's left. \"focus · 3rd today\" is the third "
                   "block of the day, and the count starts again at midnight. There is nothing to fall short of."),
              line("During a break the music floors itself and your typing is ignored, so nothing you do can build "
                   "it back up. If you keep typing through the break, the app will tell you off. Once, and then it "
                   "leaves you to it."),
              rule("The needle controls the clock only while you're in focus. Lifting it mid-focus holds the clock, "
                   "so a coffee doesn't cost you the minutes you already did. During a break the clock counts down "
                   "whether the music is playing or not. A break you can pause isn't a break.")}),
        card("The deadline", "The latest you'll let yourself work.",
             {line("A standing cutoff for the day, not a session setting. You set it once in the studio and it "
                   "applies every day until you change it."),
              line("As it approaches, the music winds down, quieter, sparser, less to hold on to. Past it the room "
                   "goes grey and nothing will start until you're back tomorrow.")}),
        card("Reactive filters", "What may the music listen to?",
             {line("Three things the music is allowed to notice. Each one is independently switchable in the "
                   "studio."),
              filterList(),
              line("Turn all three off and the music simply plays: static ambient generation, reacting to nothing. "
                   "That is a supported way to use this app, not a broken one.")}),
        card("Whispers", "One line, every ten minutes or so.",
             {line("A whisper arrives in the bar, sits there a moment and goes. Never a metric and never a streak. "
                   "Nothing here counts what you did."),
              named("Every line is yours,",
                    "ours included. The studio lists them all: click one to rewrite it, add your own underneath, "
                    "throw away the ones that aren't you. Delete every last one and the app simply stays quiet, "
                    "which is a fine way to use it. \"restore the originals\" brings our lines back whenever you "
                    "want them. Preview fires one straight into the bar, so you can judge the copy without waiting "
                    "ten minutes.")}),
        card("Where things live", "Everything else is in the tray.",
             {named("The studio",
                    "is every setting there is, appearance, the filters, the session shape, the "
                    "deadline, your whispers. Ctrl+, opens it, and so does the gear in the panel's "
                    "corner."),
              named("This guide", "opens from the same menu, and stays true whatever the app is doing."),
              named("Quit", "is there too. Quietlume has no icon in the panel, so the tray item is the way out.")}),
    };
}

}  // namespace quietlume
