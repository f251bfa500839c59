"""What a service remembers of the calls it took, so that a call its caller sends again (after a lost
connection) runs at most once: by caller and id, whether it still runs, and the answer it was given.

Answers are kept for ``keep`` seconds after they went out, oldest first forgotten; beyond ``entries``
calls or ``size`` bytes the oldest answers go sooner, and are counted (``evictions``), since a resend
of one would run again. Calls still running are never forgotten. Not thread-safe: the service's lock
guards it.
"""
import collections

NEW, RUNNING, ANSWERED = "new", "running", "answered"
# What one entry costs beside its key and answer: the dictionaries' slots and the entry itself.
_ENTRY_OVERHEAD = 200


class _Entry:
    __slots__ = ("answer", "answered", "at")

    def __init__(self):
        self.answer = b""
        self.answered = False
        self.at = 0.0


class AnswerCache:
    def __init__(self, entries, size, keep):
        if entries < 1:
            raise ValueError("answer_cache_entries is 0, expected at least 1")
        if not 0.001 <= keep <= 86400:
            raise ValueError(f"answer_keep_time is {keep} s, expected 0.001 to 86400")
        self._limit_entries = entries
        self._limit_size = size
        self._keep = keep
        self._entries = {}
        self._answered = collections.OrderedDict()
        self._size = 0
        self.evictions = 0

    def take(self, caller, call_id, now):
        """NEW (now remembered as running), RUNNING or ANSWERED, and the call's entry."""
        self._expire(now)
        key = (caller, call_id)
        entry = self._entries.get(key)
        if entry is not None:
            return (ANSWERED if entry.answered else RUNNING), entry
        entry = self._entries[key] = _Entry()
        self._size += _ENTRY_OVERHEAD + len(caller) + len(call_id)
        return NEW, entry

    def answered(self, caller, call_id, entry, answer, now):
        """Keeps the call's answer (empty for a call that asked for none) from now."""
        key = (caller, call_id)
        entry.answered, entry.answer, entry.at = True, answer, now
        self._size += len(answer)
        self._answered[key] = entry
        while self._answered and (len(self._entries) > self._limit_entries or self._size > self._limit_size):
            self._forget(*self._answered.popitem(last=False))
            self.evictions += 1

    def _expire(self, now):
        while self._answered:
            key, entry = next(iter(self._answered.items()))
            if entry.at + self._keep > now:
                return
            del self._answered[key]
            self._forget(key, entry)

    def _forget(self, key, entry):
        del self._entries[key]
        self._size -= _ENTRY_OVERHEAD + len(key[0]) + len(key[1]) + len(entry.answer)
