#pragma once
// The start-up trace: how long each row of the install order and each Direct3D step inside a
// row took, so that the log says where the host's wait at its start-up call went. Entries are
// taken on the thread that opened the first one (the init thread, which installs); other
// threads are not traced, and nothing is once the line has been written.

// Times the block it lives in as one entry of the trace, inside whatever entry is open.
class StartupStep {
public:
    explicit StartupStep(const char* name);
    ~StartupStep();
    StartupStep(const StartupStep&) = delete;
    StartupStep& operator=(const StartupStep&) = delete;

    // Ends the entry here: what the block does after is not traced (the destructor takes
    // nothing more).
    void EndHere();

private:
    int index_;
    long long start_;
    StartupStep* outer_;
};

// Ends the innermost entry open on the tracing thread now (StartupStep::EndHere): the hold's row
// ends at the host's release, not after the host has taken it up.
void EndStartupStepHere();

// The hold's line: every entry closed so far with its time, the parts of a row after it in
// brackets. The trace goes on with the rows after the hold.
void LogStartupTrace();
// The line of the rows after the hold; closes the trace.
void LogStartupTraceRest();
