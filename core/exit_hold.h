#pragma once
// Keeps the process's exit waiting while a thread of ours is inside calls that take the
// process's own locks (the profile functions, the settings file's rewrite).
//
// ExitProcess ends every other thread wherever it is and then runs the system libraries' own
// detach code. Windows takes the process heap's lock before it ends them, so no thread dies
// holding it; Wine does not, and a thread ended inside the profile functions leaves the heap
// locked for ever, so the exit never finishes. Both take the loader lock first, though: a thread
// holding it keeps ExitProcess waiting at its very start, with nothing yet ended, until the hold
// ends. So the hold is the loader lock, for as long as an object lives.
//
// Take it outside any lock of ours (the exit waits for it, and a thread waiting for it may hold
// nothing another needs), and only around work that ends by itself: it also keeps libraries from
// loading and threads from starting or ending. Nests; any thread.
class ExitHold {
public:
    ExitHold();
    ~ExitHold();
    ExitHold(const ExitHold&) = delete;
    ExitHold& operator=(const ExitHold&) = delete;

    // Whether the exit is held now (false only where the loader has no such lock to take).
    bool Held() const { return held_; }

private:
    unsigned long cookie_ = 0;
    bool held_ = false;
};
