#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Updater.h"

namespace tallowmere {

// An updater that the test drives as the framework would: it records what its owner asks of
// it, and puts the delegate's three questions when the test says so. It is as strict as the
// contract in platform/Updater.h: a broken rule throws std::logic_error, which fails the test.
class FakeUpdater final : public Updater {
public:
    // One postponement question and what became of its continuation.
    struct Postponement {
        bool postponed = false;  // the delegate's answer
        int relaunches = 0;      // times the continuation was called
        bool calledDuringQuestion = false;
    };

    void setDelegate(std::weak_ptr<UpdaterDelegate> newDelegate) override {
        if (state_->delegateSet) fail("the delegate is set once");
        if (starts > 0 || checks > 0) fail("the delegate is set before start and before any check");
        state_->delegateSet = true;
        delegate_ = std::move(newDelegate);
    }
    void start() override {
        if (starts > 0) fail("start is called at most once per process");
        ++starts;
    }
    void checkForUpdates() override { ++checks; }

    // The framework announces that it is about to install. Answers whether a delegate heard it.
    bool announceInstall() {
        auto delegate = reachableDelegate();
        if (!delegate) return false;
        delegate->updaterWillInstallUpdate();
        return true;
    }

    // The framework asks whether to postpone its relaunch. Answers the index of the question
    // in `postponements`. Without a delegate the framework does not postpone.
    std::size_t askToPostponeRelaunch() {
        const std::size_t index = state_->postponements.size();
        state_->postponements.push_back({});
        auto delegate = reachableDelegate();
        if (!delegate) return index;
        state_->asking = index;
        const bool postponed = delegate->updaterShouldPostponeRelaunch(
            [weak = std::weak_ptr<State>(state_), index] {
                auto state = weak.lock();
                if (!state) return;  // the updater is gone
                Postponement& question = state->postponements.at(index);
                if (question.relaunches > 0) fail("a relaunch continuation is called at most once");
                if (state->asking != index && !question.postponed) {
                    fail("a continuation is never called after the answer was not to postpone");
                }
                ++question.relaunches;
                if (state->asking == index) question.calledDuringQuestion = true;
            });
        state_->asking.reset();
        state_->postponements.at(index).postponed = postponed;
        if (!postponed && state_->postponements.at(index).relaunches > 0) {
            fail("a continuation is never called when the answer is not to postpone");
        }
        return index;
    }

    // The framework reports that the update attempt was aborted.
    bool abort(const ProgramError& error = ProgramError{"Updater", 1, "The update was cancelled."}) {
        auto delegate = reachableDelegate();
        if (!delegate) return false;
        delegate->updaterDidAbort(error);
        return true;
    }

    const Postponement& postponement(std::size_t index) const { return state_->postponements.at(index); }
    std::size_t postponementCount() const { return state_->postponements.size(); }
    // Relaunches the framework was allowed to perform: continuations called, plus questions
    // answered "do not postpone" (the framework then relaunches at once).
    int relaunchesAllowed() const {
        int allowed = 0;
        for (const auto& question : state_->postponements) allowed += question.postponed ? question.relaunches : 1;
        return allowed;
    }
    bool hasDelegate() const { return !delegate_.expired(); }

    int starts = 0;
    int checks = 0;

private:
    struct State {
        bool delegateSet = false;
        std::optional<std::size_t> asking;
        std::vector<Postponement> postponements;
    };

    [[noreturn]] static void fail(const std::string& rule) { throw std::logic_error("updater contract: " + rule); }

    // A framework only installs what a check found: a question before any check is a test
    // error, not something the delegate must survive.
    std::shared_ptr<UpdaterDelegate> reachableDelegate() {
        if (starts == 0 && checks == 0) fail("the framework calls its delegate only after start or a check");
        return delegate_.lock();
    }

    std::weak_ptr<UpdaterDelegate> delegate_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tallowmere
