#!/usr/bin/python3
"""Pictures for the downscaling tests, made and inspected with Pillow.

make DIR      writes the synthesised pictures into DIR
inspect FILE  prints one JSON line: format, size, mode, JPEG sampling and quantisation tables,
              whether an ICC profile and EXIF data are present
lanczos SRC W H OUT  writes Pillow's LANCZOS resize of SRC to OUT (PNG)
"""
import io
import json
import sys

from PIL import Image, ImageCms, JpegImagePlugin


def noise(w, h, mode="RGB"):
    # Gradients and noise: a photo-like picture that compresses like one.
    gx = Image.linear_gradient("L").rotate(90).resize((w, h))
    gy = Image.linear_gradient("L").resize((w, h))
    grain = Image.effect_noise((w, h), 40)
    img = Image.merge("RGB", (gx, gy, grain))
    if mode == "RGBA":
        img.putalpha(255)
    return img


def exif_with_orientation(value):
    exif = Image.Exif()
    exif[0x0112] = value
    return exif.tobytes()


def make(d):
    srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    photo = noise(4000, 3000)
    photo.save(f"{d}/photo.jpg", quality=90, icc_profile=srgb)
    photo.save(f"{d}/photo_exif6.jpg", quality=90, exif=exif_with_orientation(6), icc_profile=srgb)
    # A picture whose top row is red: after turning by orientation 6 the red is on the right.
    marked = Image.new("RGB", (400, 300), (0, 0, 255))
    marked.paste((255, 0, 0), (0, 0, 400, 30))
    marked.save(f"{d}/marked_exif6.jpg", quality=95, exif=exif_with_orientation(6))
    noise(500, 300).save(f"{d}/small.png")
    noise(400, 300).save(f"{d}/portrait_exif6.png", exif=exif_with_orientation(6))
    noise(1200, 800).save(f"{d}/photo.png")
    alpha = noise(1200, 800, "RGBA")
    alpha.putpixel((10, 10), (1, 2, 3, 0))
    alpha.save(f"{d}/alpha.png")
    opaque = noise(1200, 800, "RGBA")
    opaque.save(f"{d}/opaque_rgba.png")
    deep = Image.new("I;16", (1200, 800))
    deep.putdata([(x * 53 + y * 17) % 65536 for y in range(800) for x in range(1200)])
    deep.save(f"{d}/deep.png")
    Image.new("CMYK", (1000, 800), (0, 255, 255, 0)).save(f"{d}/cmyk.jpg", quality=90)
    frames = [Image.new("P", (800, 600), i) for i in range(3)]
    frames[0].save(f"{d}/anim.gif", save_all=True, append_images=frames[1:], duration=100, loop=0)
    noise(400, 300).save(f"{d}/lanczos_src.png")


def inspect(path):
    im = Image.open(path)
    out = {"format": im.format, "width": im.width, "height": im.height, "mode": im.mode,
           "icc": bool(im.info.get("icc_profile")), "exif": bool(im.info.get("exif"))}
    if im.format == "JPEG":
        out["sampling"] = JpegImagePlugin.get_sampling(im)
        out["progressive"] = bool(im.info.get("progressive") or im.info.get("progression"))
        out["quantization"] = {str(k): list(v) for k, v in im.quantization.items()}
    if im.format == "PNG":
        out["bits"] = 16 if im.mode.startswith("I;16") or im.mode == "I" else 8
    im = im.convert("RGB")
    out["corner_right"] = list(im.getpixel((im.width - 1, im.height // 2)))
    out["corner_left"] = list(im.getpixel((0, im.height // 2)))
    print(json.dumps(out))


def lanczos(src, w, h, out):
    Image.open(src).resize((int(w), int(h)), Image.LANCZOS).save(out)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "inspect":
        inspect(sys.argv[2])
    elif sys.argv[1] == "lanczos":
        lanczos(*sys.argv[2:6])
