/*
 * Checks that ReactiveController, whose calls return awaitable tasks, gives the same results as a
 * plain ControllerCore fed with the same signals. The core serves as the reference: both get equal
 * input in equal order, then their commands and snapshots are compared whole.
 */
#include "quietlume/controller/reactive_controller.h"

#include "controller_test_support.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

TEST(ReactiveController, RefusesFewerThanTwoAnchors)
{
    test::ensureCoreApplication();
    EXPECT_EQ(ReactiveController::create({}), nullptr);
    EXPECT_EQ(ReactiveController::create({QStringLiteral("alone")}), nullptr);
    EXPECT_NE(ReactiveController::create(test::anchorTexts(2)), nullptr);
}

TEST(ReactiveController, RunsCallsInOrderOfArrivalAndMatchesItsRules)
{
    // The tasks are awaited with QCoro::waitFor, which spins a Qt event loop and so needs an
    // application object.
    test::ensureCoreApplication();
    auto controller = ReactiveController::create(test::anchorTexts(3));
    ControllerCore reference(test::anchorTexts(3));
    const PhaseSignal rest = test::phase(SessionPhaseKind::breakTime, 300, 1500, 1);
    const ActivitySignal typing = test::typingAt(1.2);

    // Started back to back, awaited afterwards: the tick still sees the phase and the typing.
    auto submitPhase = controller->submit(rest);
    auto submitTyping = controller->submit(typing);
    auto firstTick = controller->tick(ClockReading{1.7e9, 10.0});
    QCoro::waitFor(submitPhase);
    QCoro::waitFor(submitTyping);
    // The tick is awaited last but was started before any wait, so its result depends on calls
    // being run in the order they were made.
    const auto command = QCoro::waitFor(firstTick);

    reference.submit(rest);
    reference.submit(typing);
    const auto expected = reference.tick(ClockReading{1.7e9, 10.0});
    ASSERT_TRUE(command);
    EXPECT_EQ(command, expected);
    EXPECT_EQ(command->reason, "initial");

    QCoro::waitFor(controller->setEnabled(Stimulus::typing, false));
    QCoro::waitFor(controller->setIntensity(0.8));
    reference.setEnabled(Stimulus::typing, false);
    reference.setIntensity(0.8);
    // Compares optionals, so the check also holds when neither side sends a command; one side
    // sending alone would fail it.
    EXPECT_EQ(QCoro::waitFor(controller->tick(ClockReading{1.7e9 + 0.5, 10.5})),
              reference.tick(ClockReading{1.7e9 + 0.5, 10.5}));
    const ControllerSnapshot snapshot = QCoro::waitFor(controller->snapshot());
    EXPECT_EQ(snapshot, reference.snapshot());
    EXPECT_FALSE(snapshot.enabled.value(QStringLiteral("typing")));
    EXPECT_TRUE(snapshot.enabled.value(QStringLiteral("pomodoroPhase")));
}

}  // namespace
}  // namespace quietlume
