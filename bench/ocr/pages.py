#!/usr/bin/python3
"""The text-recognition benchmark's pages, rendered with ImageMagick from fixed
seeds: each page a PNG and its known text (one line per rendered line).

Usage: pages.py --out DIR [--per-set N] [--set NAME ...]   (N pages of each set, at most the full count)
Prints the page list as JSON: [{"set", "png", "truth", "lang"}]."""
import argparse
import json
import os
import random
import subprocess
import sys

CHINESE_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
LATIN_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PHOTOS = "/usr/share/backgrounds/gnome"
WIDTH, HEIGHT = 1280, 720

CHINESE_WORDS = (
    "今天 天气 很好 我们 公园 散步 人工 智能 正在 改变 生活 请在 下午 三点 之前 提交 报告 学习 工作 城市 "
    "朋友 时间 问题 发展 经济 社会 文化 历史 科学 技术 电脑 手机 网络 信息 数据 系统 软件 文件 图片 音乐 "
    "电影 新闻 教育 学校 老师 学生 医院 医生 健康 环境 保护 能源 交通 道路 火车 飞机 机场 酒店 饭店 早餐 "
    "午饭 晚上 明天 昨天 星期 月份 年底 计划 目标 成功 努力 方法 结果 重要 简单 容易 困难 安全 快乐 希望 "
    "中国 北京 上海 世界 国家 人民 政府 公司 市场 价格 产品 服务 客户 质量 管理 研究 会议 讨论 决定 开始"
).split()
ENGLISH_WORDS = (
    "the quick brown fox jumps over lazy dog system report market value simple window table river mountain "
    "garden morning evening letter number picture station library window button screen folder program update "
    "network server client record version release summer winter spring autumn travel office meeting people "
    "country history science method result future health energy museum theatre market bridge street house "
    "paper pencil orange yellow purple silver golden engine signal music film school teacher student doctor"
).split()
PUNCTUATION = "，。"


def chinese_line(rng, characters):
    text = ""
    while len(text) < characters:
        text += rng.choice(CHINESE_WORDS)
        if rng.random() < 0.12 and len(text) < characters - 2:
            text += rng.choice(PUNCTUATION)
    return text[:characters]


def english_line(rng, characters):
    words = []
    while len(" ".join(words)) < characters:
        word = rng.choice(ENGLISH_WORDS)
        words.append(word.capitalize() if not words or rng.random() < 0.1 else word)
    line = " ".join(words)
    return line[:line.rfind(" ", 0, characters) if len(line) > characters else len(line)]


def mixed_line(rng, characters):
    parts = []
    while sum(len(p) for p in parts) < characters:
        kind = rng.random()
        if kind < 0.55:
            parts.append(chinese_line(rng, rng.randint(3, 6)))
        elif kind < 0.85:
            parts.append(" " + rng.choice(ENGLISH_WORDS) + " ")
        else:
            parts.append(str(rng.randint(1, 2099)))
    return " ".join("".join(parts).split())[:characters].strip()


def fonted(line):
    return LATIN_FONT if all(ord(c) < 128 for c in line) else CHINESE_FONT


# name: (pages, lines, pixel size, line maker, characters per line, language of tesseract, background)
SETS = {
    "sparse": (10, 5, 30, "alternate", 24, "chi_sim+eng", "white"),
    "chinese": (10, 22, 24, "chinese", 44, "chi_sim+eng", "white"),
    "english": (10, 24, 20, "english", 96, "eng", "white"),
    "mixed": (5, 16, 24, "mixed", 40, "chi_sim+eng", "white"),
    "photo": (5, 8, 28, "mixed", 30, "chi_sim+eng", "photo"),
    "dark": (5, 10, 26, "mixed", 36, "chi_sim+eng", "dark"),
}
PHOTO_FILES = ("wood-l.webp", "pixels-l.webp", "vnc-l.webp", "grid-l.webp", "truchet-l.webp")


def page_lines(name, index):
    pages, count, size, maker, characters, lang, background = SETS[name]
    rng = random.Random("%s-%d" % (name, index))
    lines = []
    for i in range(count):
        kind = maker if maker != "alternate" else ("chinese", "english", "mixed")[i % 3]
        limit = characters if kind != "english" or maker == "english" else characters * 2
        lines.append({"chinese": chinese_line, "english": english_line, "mixed": mixed_line}[kind](rng, limit))
    return lines


def render(name, index, png):
    pages, count, size, maker, characters, lang, background = SETS[name]
    lines = page_lines(name, index)
    pitch = HEIGHT // (count + 1)
    if background == "photo":
        photo = os.path.join(PHOTOS, PHOTO_FILES[index % len(PHOTO_FILES)])
        command = ["convert", photo, "-resize", "%dx%d^" % (WIDTH, HEIGHT), "-gravity", "center",
                   "-extent", "%dx%d" % (WIDTH, HEIGHT), "-gravity", "NorthWest", "-fill", "black",
                   "-undercolor", "#FFFFFFB0"]
    else:
        paper, ink = ("white", "black") if background == "white" else ("#1E1E28", "#F0F0F0")
        command = ["convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "xc:" + paper, "-fill", ink]
    command += ["-pointsize", str(size)]
    for i, line in enumerate(lines):
        # Point size is pixels at 72 dpi, ImageMagick's default density.
        command += ["-font", fonted(line), "-annotate", "+40+%d" % (pitch * i + pitch // 2 + size // 2), line]
    # No time stamps or names in the PNG, so two runs give the same bytes.
    command += ["-define", "png:exclude-chunks=date,time", "+set", "comment", "-strip", png]
    subprocess.run(command, check=True)
    return lines


def generate(out, per_set, sets=None):
    os.makedirs(out, exist_ok=True)
    listing = []
    for name, (pages, *_rest) in SETS.items():
        if sets and name not in sets:
            continue
        for index in range(min(pages, per_set)):
            png = os.path.join(out, "%s-%02d.png" % (name, index))
            truth = os.path.join(out, "%s-%02d.txt" % (name, index))
            lines = render(name, index, png)
            with open(truth, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            listing.append({"set": name, "png": png, "truth": truth, "lang": SETS[name][5]})
    return listing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--per-set", type=int, default=10)
    parser.add_argument("--set", action="append", choices=sorted(SETS), help="only this set (repeatable)")
    args = parser.parse_args()
    json.dump(generate(args.out, args.per_set, args.set), sys.stdout, ensure_ascii=False, indent=1)
    print()


if __name__ == "__main__":
    main()
