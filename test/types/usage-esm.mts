// The ES module view: named exports, the default export (the addon object) and the subpath.
import gifsmith, { Encoder, Frame, DisposalMethod } from 'gifsmith';
import animation, { composeFrames, encodeAnimation } from 'gifsmith/animation';

const frame: Frame = Frame.fromRgba(1, 1, new Uint8Array([1, 2, 3, 255]));
frame.dispose = DisposalMethod.Keep;
const encoder: Encoder = new gifsmith.Encoder(1, 1);
encoder.addFrame(frame);
const gif: Buffer = encodeAnimation([{ rgba: new Uint8Array(4) }], { width: 1, height: 1 });
const sameFunction: typeof composeFrames = animation.composeFrames;
void [gif, sameFunction];
// @ts-expect-error no such export
import('gifsmith').then((m) => m.Quantizer);
