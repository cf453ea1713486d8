"""The character error rate both engines are scored by."""


def distance(a, b):
    """Levenshtein distance over characters."""
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[len(b)]


def squeeze(text):
    return "".join(text.split())


def errors(read, truth):
    """(edits, truth length) with white space removed from both."""
    truth = squeeze(truth)
    return distance(squeeze(read), truth), len(truth)


def cer(read, truth):
    edits, length = errors(read, truth)
    if length == 0:
        return 0.0 if edits == 0 else 1.0
    return edits / length
