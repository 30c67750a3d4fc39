#!/usr/bin/python3
"""Turns a golden tracker JSON file into the plain text read by test_golden.cpp.

Regenerate the copies with:
  for s in pattern120 step120to100; do
    python3 tests/tracker/data/golden_to_text.py /work/shared/golden/$s.json \
      > tests/tracker/data/$s.txt
  done

Output lines:
  signal NAME
  block N
  productive_calls N
  beatyness_final X
  frame F TATUM_PERIOD BEAT_PERIOD BAR_PERIOD BEAT_PHASE BAR_PHASE   (one per frame)
  ticks LEVEL COUNT T1 T2 ...                                       (tatum, beat, bar)
"""
import json
import sys

data = json.load(open(sys.argv[1]))
print('signal', data['signal'])
print('block', data['block'])
print('productive_calls', data['productive_calls'])
print('beatyness_final', repr(float(data['beatyness_final'])))
for row in data['frames']:
    print('frame', int(row[0]), ' '.join(repr(float(v)) for v in row[1:]))
for level in ('tatum', 'beat', 'bar'):
    ticks = data['ticks'][level]
    print('ticks', level, len(ticks), ' '.join(repr(float(v)) for v in ticks))
