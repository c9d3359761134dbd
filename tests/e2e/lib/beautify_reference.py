#!/usr/bin/env python3
"""Reference rendering of a beautified screenshot, written independently of the pages' code.

Reads a JSON description on standard input: the screenshot (a region of the test fixture
pattern), the beautify numbers and the background; writes the expected RGB bytes to `out` and
a mask to `out + ".mask"` (1 where a pixel lies on an anti-aliased curve or block edge and is
not compared). Pixel centres are sampled; the shadow is a true Gaussian of the caster's shape.
"""
import json
import math
import sys


def fixture_pixel(x, y):
    return ((x * 7 + y * 3) & 0xFF, (x * 5 + y * 11 + 64) & 0xFF, (x ^ y) & 0xFF)


def hex_rgb(h):
    h = h.lstrip('#')
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def half_up(v):
    return int(math.floor(v + 0.5))


def rounded_sdf(px, py, x, y, w, h, r):
    """Signed distance from a point to a rounded rectangle (negative inside)."""
    r = max(0.0, min(r, min(w, h) / 2))
    cx, cy = x + w / 2, y + h / 2
    qx = abs(px - cx) - (w / 2 - r)
    qy = abs(py - cy) - (h / 2 - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def gaussian_kernel(sigma):
    radius = int(math.ceil(sigma * 3))
    k = [math.exp(-(i * i) / (2 * sigma * sigma)) for i in range(-radius, radius + 1)]
    s = sum(k)
    return radius, [v / s for v in k]


def blur(values, w, h, sigma):
    radius, k = gaussian_kernel(sigma)
    tmp = [0.0] * (w * h)
    for y in range(h):
        row = y * w
        for x in range(w):
            acc = 0.0
            for i, kv in enumerate(k):
                xx = x + i - radius
                if 0 <= xx < w:
                    acc += values[row + xx] * kv
            tmp[row + x] = acc
    out = [0.0] * (w * h)
    for y in range(h):
        for x in range(w):
            acc = 0.0
            for i, kv in enumerate(k):
                yy = y + i - radius
                if 0 <= yy < h:
                    acc += tmp[yy * w + x] * kv
            out[y * w + x] = acc
    return out


def coverage(px, py, rect):
    """Exact enough area coverage of a rounded rectangle by 4 x 4 supersampling."""
    n = 0
    for sy in range(4):
        for sx in range(4):
            if rounded_sdf(px + (sx + 0.5) / 4, py + (sy + 0.5) / 4, *rect) <= 0:
                n += 1
    return n / 16


def main():
    spec = json.load(sys.stdin)
    s = spec['settings']
    shot = spec['screenshot']
    w, h = shot['width'], shot['height']
    bw = s['borderWidth']
    base = half_up(s['paddingPercent'] / 100 * min(w, h)) + math.ceil(bw / 2)
    W, H = w + 2 * base, h + 2 * base
    x0, y0 = base, base
    cr = s['cornerRadius']
    rgb = bytearray(W * H * 3)
    mask = bytearray(W * H)

    bg = spec['background']
    if bg['type'] == 'gradient':
        stops = [hex_rgb(c) for c in bg['colors']]
        a = bg['angle'] * math.pi / 180
        p0 = (W / 2 - math.cos(a) * W / 2, H / 2 - math.sin(a) * H / 2)
        p1 = (W / 2 + math.cos(a) * W / 2, H / 2 + math.sin(a) * H / 2)
        dx, dy = p1[0] - p0[0], p1[1] - p0[1]
        dd = dx * dx + dy * dy
    elif bg['type'] == 'image':
        iw, ih = bg['width'], bg['height']
        scale = max(W / iw, H / ih)
        ox, oy = (W - iw * scale) / 2, (H - ih * scale) / 2
        block = bg['block']
        colors = [hex_rgb(c) for c in bg['colors']]  # row-major blocks

    def background(px, py):
        if bg['type'] == 'solid':
            return hex_rgb(bg['color']), False
        if bg['type'] == 'gradient':
            t = ((px - p0[0]) * dx + (py - p0[1]) * dy) / dd
            t = min(1.0, max(0.0, t))
            n = len(stops)
            if n == 1:
                return stops[0], False
            seg = min(n - 2, int(t * (n - 1)))
            f = t * (n - 1) - seg
            c0, c1 = stops[seg], stops[seg + 1]
            return tuple(c0[i] + (c1[i] - c0[i]) * f for i in range(3)), False
        sx, sy = (px - ox) / scale, (py - oy) / scale
        bx, by = int(sx // block), int(sy // block)
        per_row = iw // block
        near = min(abs(sx - round(sx / block) * block), abs(sy - round(sy / block) * block)) * scale < 1.5
        return colors[by * per_row + bx], near

    shadow = None
    sb = s['shadowBlur']
    if sb > 0:
        sigma = sb * 0.6 / 2
        caster = (x0 + sb * 0.15, y0 + sb * 0.25, w, h, cr)
        cov = [0.0] * (W * H)
        for y in range(H):
            for x in range(W):
                d = rounded_sdf(x + 0.5, y + 0.5, *caster)
                cov[y * W + x] = 1.0 if d < -1 else 0.0 if d > 1 else coverage(x, y, caster)
        shadow = blur(cov, W, H, sigma)

    inner = (x0, y0, w, h, cr)
    outer = (x0 - bw, y0 - bw, w + 2 * bw, h + 2 * bw, cr + bw)
    alpha = max(0.0, min(1.0, s['borderOpacity'] / 100))
    border = bw > 0 and not (bg['type'] == 'transparent' and s['paddingPercent'] == 0)
    for y in range(H):
        for x in range(W):
            px, py = x + 0.5, y + 0.5
            c, edge = background(px, py)
            if shadow is not None:
                a = shadow[y * W + x]
                c = tuple(v * (1 - a) for v in c)
            d_in = rounded_sdf(px, py, *inner)
            if d_in <= 0:
                c = fixture_pixel(shot['x'] + x - x0, shot['y'] + y - y0)
            if border:
                d_out = rounded_sdf(px, py, *outer)
                if d_out <= 0 and d_in > 0:
                    bc = hex_rgb(s['borderColor'])
                    c = tuple(c[i] * (1 - alpha) + bc[i] * alpha for i in range(3))
                if abs(d_out) < 1.0:
                    edge = True
            if abs(d_in) < 1.0:
                edge = True
            o = (y * W + x) * 3
            rgb[o:o + 3] = bytes(min(255, max(0, half_up(v))) for v in c)
            mask[y * W + x] = 1 if edge else 0
    with open(spec['out'], 'wb') as f:
        f.write(rgb)
    with open(spec['out'] + '.mask', 'wb') as f:
        f.write(mask)
    json.dump({'width': W, 'height': H, 'padding': base}, sys.stdout)


if __name__ == '__main__':
    main()
