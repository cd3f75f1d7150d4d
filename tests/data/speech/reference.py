#!/usr/bin/env python3
"""Independent f64 reference of the speech front end and network for the dictation tests.

Reads a whisper.cpp ggml model file with its own reader and dequantisation, 16 kHz mono f32
samples, and writes the first window's log-mel, the logits after the four-token prompt and the
logits after one more token, all as little-endian f64.

usage: reference.py MODEL SAMPLES NEXT_TOKEN OUT_DIR
"""
import struct
import sys

import numpy as np


def read_model(path):
    data = open(path, "rb").read()
    at = 0

    def u32():
        nonlocal at
        (v,) = struct.unpack_from("<I", data, at)
        at += 4
        return v

    assert u32() == 0x67676D6C
    hp = [u32() for _ in range(11)]
    n_mel, n_fft = u32(), u32()
    filters = np.frombuffer(data, "<f4", n_mel * n_fft, at).astype(np.float64).reshape(n_mel, n_fft)
    at += 4 * n_mel * n_fft
    count = u32()
    for _ in range(count):
        length = u32()
        at += length
    tensors = {}
    while at < len(data):
        n_dims, name_len, kind = u32(), u32(), u32()
        dims = [u32() for _ in range(n_dims)]
        name = data[at:at + name_len].decode()
        at += name_len
        n = int(np.prod(dims))
        if kind == 0:
            values = np.frombuffer(data, "<f4", n, at).astype(np.float64)
            at += 4 * n
        elif kind == 1:
            values = np.frombuffer(data, "<f2", n, at).astype(np.float64)
            at += 2 * n
        elif kind == 8:
            blocks = n // 32
            raw = np.frombuffer(data, np.uint8, blocks * 34, at).reshape(blocks, 34)
            at += blocks * 34
            d = raw[:, :2].copy().view("<f2").astype(np.float64)
            q = raw[:, 2:].copy().view(np.int8).astype(np.float64)
            values = (q * d).reshape(-1)
        else:
            raise SystemExit("type %d is not read by the reference" % kind)
        tensors[name] = values.reshape(list(reversed(dims)))
    keys = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
            "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
    return dict(zip(keys, hp)), filters, tensors


def log_mel(samples, filters):
    frames = len(samples) // 160
    padded = (frames + 1499) // 1500 * 1500 + 1500
    x = np.zeros(160 * padded + 400)
    x[:len(samples)] = samples
    window = 0.5 * (1 - np.cos(2 * np.pi * np.arange(400) / 400))
    idx = np.arange(padded)[:, None] * 160 + np.arange(400)[None, :]
    spectrum = np.fft.rfft(x[idx] * window, axis=1)
    power = np.abs(spectrum) ** 2
    power[:, 1:200] *= 2
    mel = np.log10(np.maximum(power @ filters.T, 1e-10)).T
    mel = np.maximum(mel, mel.max() - 8)
    return (mel + 4) / 4


def gelu(x):
    return 0.5 * x * (1 + np.tanh(0.7978845608 * (x + 0.044715 * x ** 3)))


def layer_norm(x, w, b):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def conv(x, w, b, stride):
    # x (in, T); w (out, in, 3); padding 1
    t_in = x.shape[1]
    xp = np.pad(x, ((0, 0), (1, 1)))
    t_out = (t_in + stride - 1) // stride
    cols = np.stack([xp[:, np.arange(t_out) * stride + k] for k in range(3)], axis=-1)  # (in, T, 3)
    return np.einsum("oik,itk->ot", w, cols) + b[:, None]


class Net:
    def __init__(self, hp, t):
        self.hp, self.t = hp, t
        self.cache = {}

    def lin(self, name, x, bias=True):
        y = x @ self.t[name + ".weight"].T
        return y + self.t[name + ".bias"] if bias else y

    def attend(self, q, k, v, heads, mask=None):
        tq, d = q.shape
        hs = d // heads
        s = hs ** -0.25
        qh = (q * s).reshape(tq, heads, hs).transpose(1, 0, 2)
        kh = (k * s).reshape(-1, heads, hs).transpose(1, 0, 2)
        vh = v.reshape(-1, heads, hs).transpose(1, 0, 2)
        w = qh @ kh.transpose(0, 2, 1)
        if mask is not None:
            w = w + mask
        w = np.exp(w - w.max(-1, keepdims=True))
        w /= w.sum(-1, keepdims=True)
        return (w @ vh).transpose(1, 0, 2).reshape(tq, d)

    def block(self, p, x, heads, features=None, mask=None, cache_key=None):
        h = layer_norm(x, self.t[p + ".attn_ln.weight"], self.t[p + ".attn_ln.bias"])
        q = self.lin(p + ".attn.query", h)
        k = self.lin(p + ".attn.key", h, bias=False)
        v = self.lin(p + ".attn.value", h)
        if cache_key is not None:
            if cache_key in self.cache:
                k0, v0 = self.cache[cache_key]
                k, v = np.vstack([k0, k]), np.vstack([v0, v])
            self.cache[cache_key] = (k, v)
        x = x + self.lin(p + ".attn.out", self.attend(q, k, v, heads, mask))
        if features is not None:
            h = layer_norm(x, self.t[p + ".cross_attn_ln.weight"], self.t[p + ".cross_attn_ln.bias"])
            q = self.lin(p + ".cross_attn.query", h)
            ck = self.lin(p + ".cross_attn.key", features, bias=False)
            cv = self.lin(p + ".cross_attn.value", features)
            x = x + self.lin(p + ".cross_attn.out", self.attend(q, ck, cv, heads))
        h = layer_norm(x, self.t[p + ".mlp_ln.weight"], self.t[p + ".mlp_ln.bias"])
        return x + self.lin(p + ".mlp.2", gelu(self.lin(p + ".mlp.0", h)))

    def encode(self, mel):
        t = self.t
        x = gelu(conv(mel, t["encoder.conv1.weight"], t["encoder.conv1.bias"].reshape(-1), 1))
        x = gelu(conv(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"].reshape(-1), 2)).T
        d = x.shape[1]
        half = d // 2
        inv = np.exp(np.arange(half) * (-np.log(10000.0) / (half - 1)))
        angle = np.arange(x.shape[0])[:, None] * inv[None, :]
        x = x + np.hstack([np.sin(angle), np.cos(angle)])
        for i in range(self.hp["n_audio_layer"]):
            x = self.block("encoder.blocks.%d" % i, x, self.hp["n_audio_head"])
        return layer_norm(x, t["encoder.ln_post.weight"], t["encoder.ln_post.bias"])

    def step(self, tokens, features, position):
        t = self.t
        n = len(tokens)
        x = t["decoder.token_embedding.weight"][tokens] + t["decoder.positional_embedding"][position:position + n]
        mask = np.triu(np.full((n, n), -np.inf), 1) if n > 1 else None
        for i in range(self.hp["n_text_layer"]):
            x = self.block("decoder.blocks.%d" % i, x, self.hp["n_text_head"], features, mask, i)
        last = layer_norm(x[-1], t["decoder.ln.weight"], t["decoder.ln.bias"])
        return t["decoder.token_embedding.weight"] @ last


def main():
    model, samples_path, next_token, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    hp, filters, tensors = read_model(model)
    samples = np.fromfile(samples_path, "<f4").astype(np.float64)
    mel = log_mel(samples, filters)[:, :3000]
    mel.astype("<f8").tofile(out + "/mel.f64")
    net = Net(hp, tensors)
    features = net.encode(mel)
    language_count = hp["n_vocab"] - 51766
    sot = 50258
    prompt = [sot, sot + 11, 50260 + language_count, 50264 + language_count]
    net.step(prompt, features, 0).astype("<f8").tofile(out + "/logits0.f64")
    net.step([next_token], features, 4).astype("<f8").tofile(out + "/logits1.f64")


main()
