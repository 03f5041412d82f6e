// Small figures the benchmarks share.

// The middle value (the upper one of the two middles for an even count).
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

module.exports = { median };
