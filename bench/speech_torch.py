#!/usr/bin/python3
"""The dictation network in PyTorch, as the speech benchmark's anchor: the same encoder and
cached decoder shapes as bench/speech.cpp (80 mel bands, 1500 audio positions, 448 text
positions, 51865 tokens), random f32 weights. Prints one JSON object: seconds per encoder window
and per decoder step after a four-token prompt.

usage: speech_torch.py D HEADS LAYERS THREADS
"""
import json
import sys
import time

import torch
import torch.nn.functional as F

D, HEADS, LAYERS, THREADS = (int(a) for a in sys.argv[1:5])
N_VOCAB, N_MELS, N_AUDIO, N_TEXT = 51865, 80, 1500, 448
torch.set_num_threads(THREADS)
torch.manual_seed(1)


def rand(*shape):
    return torch.randn(*shape) * 0.02


class Attention:
    def __init__(self):
        self.q, self.k, self.v, self.o = (rand(D, D) for _ in range(4))
        self.qb, self.vb, self.ob = (rand(D) for _ in range(3))

    def heads(self, x):
        return x.view(x.shape[0], HEADS, D // HEADS).transpose(0, 1)

    def attend(self, q, k, v, causal=False):
        w = (self.heads(q) @ self.heads(k).transpose(1, 2)) / (D // HEADS) ** 0.5
        if causal and q.shape[0] > 1:
            mask = torch.full((q.shape[0], k.shape[0]), float("-inf")).triu(k.shape[0] - q.shape[0] + 1)
            w = w + mask
        out = (w.softmax(-1) @ self.heads(v)).transpose(0, 1).reshape(q.shape[0], D)
        return F.linear(out, self.o, self.ob)


class Block:
    def __init__(self, cross):
        self.ln = [(torch.ones(D), torch.zeros(D)) for _ in range(3)]
        self.attn = Attention()
        self.cross = Attention() if cross else None
        self.fc1, self.fc1b = rand(4 * D, D), rand(4 * D)
        self.fc2, self.fc2b = rand(D, 4 * D), rand(D)
        self.cache_k = self.cache_v = None
        self.cross_k = self.cross_v = None

    def norm(self, x, i):
        return F.layer_norm(x, (D,), *self.ln[i])

    def mlp(self, x):
        return F.linear(F.gelu(F.linear(self.norm(x, 2), self.fc1, self.fc1b)), self.fc2, self.fc2b)

    def encode(self, x):
        h = self.norm(x, 0)
        a = self.attn
        x = x + a.attend(F.linear(h, a.q, a.qb), F.linear(h, a.k), F.linear(h, a.v, a.vb))
        return x + self.mlp(x)

    def decode(self, x):
        h = self.norm(x, 0)
        a = self.attn
        k, v = F.linear(h, a.k), F.linear(h, a.v, a.vb)
        self.cache_k = k if self.cache_k is None else torch.cat([self.cache_k, k])
        self.cache_v = v if self.cache_v is None else torch.cat([self.cache_v, v])
        x = x + a.attend(F.linear(h, a.q, a.qb), self.cache_k, self.cache_v, causal=True)
        c = self.cross
        x = x + c.attend(F.linear(self.norm(x, 1), c.q, c.qb), self.cross_k, self.cross_v)
        return x + self.mlp(x)


conv1, conv1b = rand(D, N_MELS, 3), rand(D)
conv2, conv2b = rand(D, D, 3), rand(D)
audio_pos = rand(N_AUDIO, D)
encoder = [Block(False) for _ in range(LAYERS)]
enc_ln = (torch.ones(D), torch.zeros(D))
embed, text_pos = rand(N_VOCAB, D), rand(N_TEXT, D)
decoder = [Block(True) for _ in range(LAYERS)]
dec_ln = (torch.ones(D), torch.zeros(D))


def encode(mel):
    x = F.gelu(F.conv1d(mel[None], conv1, conv1b, padding=1))
    x = F.gelu(F.conv1d(x, conv2, conv2b, stride=2, padding=1))[0].T + audio_pos
    for b in encoder:
        x = b.encode(x)
    return F.layer_norm(x, (D,), *enc_ln)


def start(features):
    for b in decoder:
        b.cache_k = b.cache_v = None
        c = b.cross
        b.cross_k, b.cross_v = F.linear(features, c.k), F.linear(features, c.v, c.vb)


def step(tokens, position):
    x = embed[tokens] + text_pos[position:position + len(tokens)]
    for b in decoder:
        x = b.decode(x)
    x = F.layer_norm(x[-1:], (D,), *dec_ln)
    return x @ embed.T


def best(fn, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


with torch.inference_mode():
    mel = torch.sin(0.0007 * torch.arange(N_MELS * 3000, dtype=torch.float32)).view(N_MELS, 3000)
    features = encode(mel)
    encoder_s = best(lambda: encode(mel), 2)
    start(features)
    step(torch.tensor([50258, 50269, 50359, 50363]), 0)
    position = [4]

    def one():
        step(torch.tensor([1000]), position[0])
        position[0] += 1

    one()
    decoder_s = best(one, 10)

print(json.dumps({"encoder_s": encoder_s, "decoder_step_s": decoder_s, "threads": torch.get_num_threads()}))
