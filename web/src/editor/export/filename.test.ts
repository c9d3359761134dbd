import { describe, expect, it } from 'vitest';
import { buildExportFilename, expandFilenameTemplate, fileNameOfPath, numberedFilename, sanitizeFilename } from './filename';
import { dataUrlToBytes, ExportError } from './encode';

const AT = new Date(Date.UTC(2026, 1, 26, 10, 30, 45));

describe('file names from the template', () => {
  it.each([
    ['the default template', '{name}_{timestamp}', {}, 'png', 'pixmaron_20260226_103045.png'],
    ['counter padded to four digits', 'shot_{counter}', { counter: 1 }, 'png', 'shot_0001.png'],
    ['counter wider than four digits', '{counter}', { counter: 123456 }, 'jpeg', '123456.jpeg'],
    ['size and date tokens', '{date}-{time}-{width}x{height}', { width: 1920, height: 1080 }, 'webp', '20260226-103045-1920x1080.webp'],
    ['a braced word that is no token stays', '{name}_{nope}', {}, 'png', 'pixmaron_{nope}.png'],
    ['only forbidden characters fall back to the default', '/\\:*?"<>|', {}, 'png', 'pixmaron_20260226_103045.png'],
    ['a reserved device name gets a prefix', 'con', {}, 'png', '_con.png'],
    ['COM with one digit is reserved too', 'Com7', {}, 'png', '_Com7.png'],
    ['white space becomes one underscore, leading dots go', '..my  shot\tnow', {}, 'png', 'my_shot_now.png'],
    ['runs of dots collapse so the native side accepts the name', 'a..b...c', {}, 'png', 'a.b.c.png'],
    ['a path separator cannot leave the folder', '../../etc/passwd', {}, 'png', 'etcpasswd.png'],
    ['members of every object are no tokens', '{constructor}_{__proto__}_{toString}_{hasOwnProperty}', {}, 'png', '{constructor}_{__proto__}_{toString}_{hasOwnProperty}.png'],
    ['a member word beside a real token', '{valueOf}{name}', {}, 'png', '{valueOf}pixmaron.png'],
    ['trailing dots go before the extension', 'shot.', {}, 'png', 'shot.png'],
    ['a run of trailing dots after a token', '{name}...', {}, 'jpeg', 'pixmaron.jpeg'],
    ['a template of dots alone falls back to the default', '...', {}, 'png', 'pixmaron_20260226_103045.png'],
  ])('%s', (_n, template, values, format, want) => {
    expect(buildExportFilename(format, template, values, AT)).toBe(want);
  });

  it.each([
    ['a number', 42],
    ['null', null],
    ['an object', { template: '{name}' }],
  ])('a stored template that is %s gives the default name', (_n, template) => {
    expect(buildExportFilename('png', template, {}, AT)).toBe('pixmaron_20260226_103045.png');
  });

  it('a name cut to 200 characters never ends in a dot', () => {
    expect(buildExportFilename('png', 'x'.repeat(199) + '.y', {}, AT)).toBe('x'.repeat(199) + '.png');
  });

  it('a 300-character name is cut to 200 before the extension', () => {
    const name = buildExportFilename('png', 'x'.repeat(300), {}, AT);
    expect(name).toBe('x'.repeat(200) + '.png');
  });

  it('uses UTC, not local time, and random gives six hex digits', () => {
    expect(expandFilenameTemplate('{datetime}', {}, AT)).toBe('20260226_103045');
    expect(expandFilenameTemplate('{random}', {}, AT)).toMatch(/^[0-9a-f]{6}$/);
    expect(sanitizeFilename('  a  ')).toBe('_a_');
  });

  it.each([
    ['/home/u/Pictures/shot.png', 'shot.png'],
    ['\\\\?\\C:\\Users\\u\\a.jpg', 'a.jpg'],
    ['/home/u/', 'image'],
  ])('file name of %s', (path, want) => expect(fileNameOfPath(path)).toBe(want));

  it.each([
    ['shot.png', 1, 'shot.png'],
    ['shot.png', 2, 'shot_2.png'],
    ['pixmaron_20260226_103045.jpeg', 3, 'pixmaron_20260226_103045_3.jpeg'],
    ['a.b.webp', 2, 'a.b_2.webp'],
    ['noext', 2, 'noext_2'],
  ])('the free name of %s at attempt %i is %s', (name, attempt, want) => expect(numberedFilename(name, attempt)).toBe(want));
});

describe('data URLs to bytes', () => {
  it('decodes plain base64', () => {
    expect(Array.from(dataUrlToBytes('data:image/png;base64,AAEC'))).toEqual([0, 1, 2]);
  });

  it.each([
    ['', 'INVALID_INPUT', 'Invalid data URL: empty or not a string'],
    [42, 'INVALID_INPUT', 'Invalid data URL: empty or not a string'],
    ['data:image/png;base64', 'INVALID_FORMAT', 'Invalid data URL format: missing comma separator'],
    ['data:a,b,c', 'INVALID_FORMAT', 'Invalid data URL format: missing comma separator'],
    ['data:image/png;base64,', 'EMPTY_CONTENT', 'Invalid data URL: empty base64 content'],
    ['data:image/png;base64,@@@', 'DECODE_ERROR', /^Failed to decode base64: /],
  ])('%s fails with %s', (input, code, message) => {
    let caught: unknown;
    try {
      dataUrlToBytes(input);
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(ExportError);
    expect((caught as ExportError).code).toBe(code);
    expect((caught as ExportError).message).toMatch(message);
  });
});
