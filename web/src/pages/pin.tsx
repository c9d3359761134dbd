import '../styles/app.css';
import { mountPage } from '../lib/mount';
import { PinPage } from '../pin/PinPage';

mountPage('root', <PinPage />);
